// The real kazdemo executable, run headless on small demos written here: assets/demo.lua and
// the scene files beside it, in a folder passed as the program's argument.

#include "RunProgram.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KAZ {
namespace {

using testing::HasSubstr;
using testing::Not;
using Outcome = test::ProgramRun;

class KazdemoTest : public ::testing::Test {
protected:
    KazdemoTest() {
        std::filesystem::create_directories(folder.file("demo/assets"));
        folder.write("demo/assets/scene.scn", SceneFileWriter::write(test::smallScene()));
    }

    void writeScript(const std::string& name, const std::string& text) {
        folder.write("demo/assets/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    // Runs kazdemo with `arguments`, headless and without sound unless `changes` say otherwise.
    Outcome run(const std::vector<std::string>& arguments,
                const test::EnvironmentChanges& changes = {}) {
        test::EnvironmentChanges environment = test::headless();
        environment.insert(environment.end(), changes.begin(), changes.end());
        return test::runProgram(KAZ_DEMO_EXECUTABLE, arguments, environment, folder);
    }

    Outcome play(const std::string& script) {
        writeScript("demo.lua", script);
        return run({folder.file("demo")});
    }

    test::TempFolder folder;
};

TEST_F(KazdemoTest, HelpAndABadFolder) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: kazdemo [OPTIONS] [DIR]"));
    EXPECT_THAT(help.out, HasSubstr("assets/demo.lua"));

    const Outcome missing = run({folder.file("nowhere")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot change to the folder " + folder.file("nowhere")));

    EXPECT_EQ(run({"a", "b"}).status, 2);
}

TEST_F(KazdemoTest, AScriptWithoutScenesEndsAtOnce) {
    const Outcome result = play("print('script ran')\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "script ran\n");
}

TEST_F(KazdemoTest, TwoScenesOfOneSecondPlayToTheEnd) {
    const Outcome result = play("for i = 0, 1 do\n"
                                "  CreateScene() SceneLoadScene(i, 'scene.scn', 'Camera01')\n"
                                "  SceneSetTime(i, 1, 0, 1) SceneSetFades(i, 0.25, 0.25)\n"
                                "end\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_GE(result.seconds, 2.0);
}

TEST_F(KazdemoTest, MissingSceneFileIsReportedAndTheProgramEndsCleanly) {
    const Outcome result = play("CreateScene()\nSceneLoadScene(0, 'missing.scn', 'Camera01')\n"
                                "SceneSetTime(0, 100, 0, 1)\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("*** Kazmir Engine 1.5 ***"));
    EXPECT_THAT(result.err, HasSubstr(" - EXCEPTION\n"));
    EXPECT_THAT(result.err, HasSubstr(" -   Module:       KAZ CORE (InputFile)\n"));
    EXPECT_THAT(result.err, HasSubstr(" -   Error:       File not opened: assets/missing.scn\n"));
    EXPECT_THAT(result.err,
                HasSubstr(" -   description: Cannot Read a closed file: no such file.\n"));
    // Not a script error: the interpreter had nothing to report.
    EXPECT_THAT(result.err, Not(HasSubstr("demo.lua:")));
    EXPECT_LT(result.seconds, 60.0);
}

// A broken script plays what it built: a run-time error (here a syntax error in a file it
// runs) goes to the script's _ALERT; a syntax error in demo.lua itself, before any _ALERT
// exists, goes to standard error and leaves an empty demo.
TEST_F(KazdemoTest, ScriptErrorsGoToAlertOrStandardErrorAndTheDemoPlaysOn) {
    writeScript("broken.lua", "SetMusic('a' 'b'\n");
    const Outcome broken = play("function _ALERT(message) print('ALERT: ' .. message) end\n"
                                "print('popen: ' .. tostring(io.popen))\n"
                                "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                                "SceneSetTime(0, 0.5, 0, 1)\n"
                                "dofile('assets/broken.lua')\n"
                                "CreateScene() SceneSetTime(1, 100, 0, 1)\n");
    EXPECT_EQ(broken.status, 0) << broken.err;
    EXPECT_THAT(broken.out, HasSubstr("popen: nil\n"));
    EXPECT_THAT(broken.out, HasSubstr("ALERT: assets/broken.lua:1:"));
    EXPECT_THAT(broken.err, Not(HasSubstr("broken.lua")));
    EXPECT_GE(broken.seconds, 0.5);
    EXPECT_LT(broken.seconds, 60.0);

    const Outcome syntax = play("CreateScene() SceneSetTime(0, 100, 0, 1)\nSetMusic(\n");
    EXPECT_EQ(syntax.status, 0);
    EXPECT_THAT(syntax.err, HasSubstr("assets/demo.lua:3:"));
    EXPECT_LT(syntax.seconds, 60.0);
}

// SIGINT and SIGTERM end the player promptly in every phase, with the statuses a shell reports
// for them; SDL alone would turn them into quit events nobody reads while a script runs. Each
// signal is sent on a line the player prints in the phase, so a slow start-up (a loaded
// machine, a sanitizer build) is not taken for the phase. Only a library call that never
// returns needs the watchdog's 5 s; every other phase ends well within them, with the
// player's own report.
TEST_F(KazdemoTest, StopSignalsEndThePlayerInEveryPhase) {
    using std::chrono::seconds;
    const std::string ready = "io.stdout:write('ready\\n') io.stdout:flush()\n";
    const std::string longScene = "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                                  "SceneSetTime(0, 100, 0, 1)\n";
    // Backtracks for far longer than the test waits, inside one library call.
    const std::string stuckInLibrary =
        "string.find(string.rep('a', 80), '(.-)(.-)(.-)(.-)(.-)(.-)(.-)(.-)(.-)(.-)b')\n";
    struct Case {
        const char* phase;
        std::string script;
        std::vector<std::string> options;
        // The line that shows the phase has begun.
        const char* marker;
        int signal;
        int status;
        const char* message;
        // From the signal to the end.
        seconds allowance;
    };
    const Case cases[] = {
        {"a script that never returns",
         ready + "while true do end\n",
         {},
         "ready",
         SIGINT,
         130,
         "the player was asked to quit",
         seconds(4)},
        {"a script inside a library call",
         ready + stuckInLibrary,
         {},
         "ready",
         SIGTERM,
         143,
         "did not stop within 5 s of SIGTERM",
         seconds(9)},
        // The script's last line: the player goes from it straight into the frame loop.
        {"playing", longScene + ready, {}, "ready", SIGTERM, 143, "", seconds(4)},
        {"playing", longScene + ready, {}, "ready", SIGINT, 130, "", seconds(4)},
        {"capturing",
         longScene,
         {"--capture", folder.file("frames/"), "--size", "64x48"},
         "captured 1 of",
         SIGINT,
         130,
         "the capture was interrupted (SIGINT) and is incomplete",
         seconds(4)},
        {"waiting with --watch",
         "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01') SceneSetTime(0, 0.2, 0, 1)\n",
         {"--watch"},
         "waiting for a change",
         SIGTERM,
         143,
         "waiting for a change",
         seconds(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        writeScript("demo.lua", c.script);
        std::vector<std::string> arguments = {"--script-timeout", "600"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(folder.file("demo"));
        const Outcome result =
            test::runProgram(KAZ_DEMO_EXECUTABLE, arguments, test::headless(), folder,
                             std::chrono::seconds(60), test::SignalWhen{c.signal, c.marker});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        if (c.allowance < seconds(5)) {
            EXPECT_THAT(result.err, Not(HasSubstr("did not stop within"))) << result.err;
        }
        ASSERT_GE(result.signalSeconds, 0.0);
        EXPECT_LT(result.seconds - result.signalSeconds, double(c.allowance.count()));
    }
    // The interrupted capture kept what it drew, and said how much.
    const auto frames = std::distance(std::filesystem::directory_iterator(folder.file("frames/")),
                                      std::filesystem::directory_iterator());
    EXPECT_GT(frames, 0);
}

// A script that runs too long is stopped with a script error: live, the demo then plays what
// was built (nothing); a capture fails. The limit also holds inside a library call, where only
// ending the process can stop the script.
TEST_F(KazdemoTest, AScriptThatRunsTooLongIsStopped) {
    writeScript("demo.lua", "CreateScene() while true do end\n");
    const Outcome live = run({"--script-timeout", "0.5", folder.file("demo")});
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_THAT(live.err, HasSubstr("the script ran longer than 0.5 s and was stopped"));
    const Outcome capture = run({"--script-timeout", "0.5", "--capture", folder.file("none/"),
                                 "--size", "64x48", folder.file("demo")});
    EXPECT_EQ(capture.status, 1);
    EXPECT_THAT(capture.err, HasSubstr("nothing was captured"));

    writeScript("demo.lua", "string.find(string.rep('a', 80), "
                            "'(.-)(.-)(.-)(.-)(.-)(.-)(.-)(.-)(.-)(.-)b')\n");
    const Outcome stuck = run({"--script-timeout", "0.5", folder.file("demo")});
    EXPECT_EQ(stuck.status, 1);
    EXPECT_THAT(stuck.err, HasSubstr("ran longer than 0.5 s inside a library function"));
    EXPECT_LT(stuck.seconds, 30.0);

    // No script at all is no demo to capture either.
    std::filesystem::remove(folder.file("demo/assets/demo.lua"));
    const Outcome missing =
        run({"--capture", folder.file("none/"), "--size", "64x48", folder.file("demo")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot open"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("none/")));
}

// A demo may ship a program named ffmpeg; it must never be the one a capture runs, whatever
// relative or empty entries PATH holds.
TEST_F(KazdemoTest, AnFfmpegInTheDemosFolderIsNeverRun) {
    writeScript("demo.lua", "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                            "SceneSetTime(0, 0.1, 0, 1)\n");
    const std::string fake = "#!/bin/sh\ntouch " + folder.file("ran") + "\n";
    for (const char* where : {"demo/ffmpeg", "demo/assets/ffmpeg"}) {
        folder.write(where, std::vector<uint8_t>(fake.begin(), fake.end()));
        std::filesystem::permissions(folder.file(where), std::filesystem::perms::owner_all);
    }
    for (const char* path : {".", "::", "assets:."}) {
        SCOPED_TRACE(path);
        const Outcome result =
            run({"--capture", folder.file("v.mp4"), "--size", "64x48", folder.file("demo")},
                {{"PATH", std::string(path)}});
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr("ffmpeg not found"));
        EXPECT_FALSE(std::filesystem::exists(folder.file("ran")));
    }
}

// A virtual X server (Xvfb) on a display number of its own, for as long as it lives; `number`
// stays -1 when none could be started.
class VirtualDisplay {
public:
    VirtualDisplay() {
        for (int candidate = 40 + ::getpid() % 200; candidate < 300 && number < 0; candidate += 7) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(candidate);
            if (std::filesystem::exists(socket) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(candidate) + "-lock"))
                continue;
            pid = ::fork();
            if (pid == 0) {
                const std::string name = ":" + std::to_string(candidate);
                ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "320x240x24", "-nolisten",
                         "tcp", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            for (int tries = 0; tries < 100 && pid > 0; ++tries) {
                if (std::filesystem::exists(socket)) {
                    number = candidate;
                    break;
                }
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    pid = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (number < 0)
                stop();
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    int number = -1;

private:
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid = -1;
};

// Without KAZ_HEADLESS or SDL_VIDEODRIVER the player opens a window only where one really
// opens, and says once which output it uses: no display named, a stale DISPLAY (no server
// behind it), and a virtual X server it can open a window on.
TEST_F(KazdemoTest, ItSaysOnceWhichVideoOutputItUses) {
    writeScript("demo.lua", "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                            "SceneSetTime(0, 0.25, 0, 1)\n");
    VirtualDisplay xvfb;
    struct Case {
        const char* what;
        std::optional<std::string> display;
        std::string line;
        int checkStatus;
    };
    std::vector<Case> cases = {
        {"no display", std::nullopt,
         "kazdemo: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set); playing "
         "headless.\n",
         1},
        {"a stale DISPLAY", ":299", "kazdemo: no display available (the display cannot be opened (",
         1},
    };
    if (xvfb.number >= 0)
        cases.push_back({"a virtual X server", ":" + std::to_string(xvfb.number),
                         "kazdemo: playing in a window on the x11 display :" +
                             std::to_string(xvfb.number) + ".\n",
                         0});
    else
        ADD_FAILURE() << "Xvfb did not start (scripts/install-deps installs it)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::EnvironmentChanges environment = {{"KAZ_HEADLESS", std::nullopt},
                                                      {"SDL_VIDEODRIVER", std::nullopt},
                                                      {"DISPLAY", c.display},
                                                      {"WAYLAND_DISPLAY", std::nullopt}};
        const Outcome result = run({"--windowed", folder.file("demo")}, environment);
        EXPECT_EQ(result.status, 0) << result.err;
        const size_t first = result.err.find(c.line);
        ASSERT_NE(first, std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("kazdemo: no display", first + 1), std::string::npos);
        EXPECT_EQ(result.err.find("kazdemo: playing in", first + 1), std::string::npos);

        // What scripts/play-demo asks before it plays or renders a video.
        const Outcome check = run({"--check-display"}, environment);
        EXPECT_EQ(check.status, c.checkStatus) << check.out << check.err;
        EXPECT_THAT(check.out,
                    HasSubstr(c.checkStatus == 0 ? "window: a window on the x11" : "no window: "));
    }
}

// With the system's own audio drivers (on a machine without a sound card: ALSA finding no
// card) standard error holds nothing but the player's lines: no audio-library output, at most
// one line about sound, and nothing about music for a demo that names none.
TEST_F(KazdemoTest, TheAudioLibrariesSayNothingAndADemoWithoutMusicNothingAboutMusic) {
    writeScript("demo.lua", "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                            "SceneSetTime(0, 0.25, 0, 1)\n");
    const Outcome result = run({folder.file("demo")}, {{"SDL_AUDIODRIVER", std::nullopt}});
    EXPECT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.err);
    std::string line;
    int soundLines = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.rfind("kazdemo: ", 0) == 0 || line.rfind("KAZSound: ", 0) == 0)
            << "not the player's: " << line;
        EXPECT_THAT(line, Not(HasSubstr("music")));
        soundLines += line.rfind("KAZSound: ", 0) == 0;
    }
    EXPECT_LE(soundLines, 1) << result.err;
}

} // namespace
} // namespace KAZ
