// The real kazdemo executable, run headless on small demos written here: assets/demo.lua and
// the scene files beside it, in a folder passed as the program's argument.

#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KAZ {
namespace {

using testing::HasSubstr;
using testing::Not;

struct Outcome {
    // Exit status, or -1 when the program did not exit normally (signal, time-out).
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0.0;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class KazdemoTest : public ::testing::Test {
protected:
    KazdemoTest() {
        std::filesystem::create_directories(folder.file("demo/assets"));
        folder.write("demo/assets/scene.scn", SceneFileWriter::write(test::smallScene()));
    }

    void writeScript(const std::string& name, const std::string& text) {
        folder.write("demo/assets/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    // Runs kazdemo with `arguments`, headless unless `environment` says otherwise (a value of
    // nullopt removes the variable).
    Outcome
    run(const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {
            {"KAZ_HEADLESS", "1"}, {"SDL_VIDEODRIVER", "offscreen"}}) {
        const std::string outPath = folder.file("out.txt"), errPath = folder.file("err.txt");
        // Everything the child needs is prepared here: after fork only async-signal-safe calls.
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            const bool replaced =
                name == "SDL_AUDIODRIVER" ||
                std::any_of(environment.begin(), environment.end(),
                            [&](const auto& change) { return change.first == name; });
            if (!replaced)
                variables.push_back(variable);
        }
        variables.push_back("SDL_AUDIODRIVER=dummy");
        for (const auto& [name, value] : environment)
            if (value)
                variables.push_back(name + "=" + *value);
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(KAZ_DEMO_EXECUTABLE)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execve(KAZ_DEMO_EXECUTABLE, argv.data(), envp.data());
            ::_exit(127);
        }
        Outcome result;
        int status = 0;
        for (;;) {
            if (::waitpid(child, &status, WNOHANG) == child)
                break;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << "kazdemo did not end within 120 s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = readText(outPath);
        result.err = readText(errPath);
        return result;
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
    EXPECT_THAT(result.err, HasSubstr(" -   description: Cannot Read a closed file\n"));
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

TEST_F(KazdemoTest, WithoutADisplayItSaysSoOnceAndPlaysHeadless) {
    writeScript("demo.lua", "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                            "SceneSetTime(0, 0.25, 0, 1)\n");
    const Outcome result = run({folder.file("demo")}, {{"KAZ_HEADLESS", std::nullopt},
                                                       {"SDL_VIDEODRIVER", std::nullopt},
                                                       {"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string line = "kazdemo: no display available; playing headless (offscreen).\n";
    const size_t first = result.err.find(line);
    ASSERT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(line, first + 1), std::string::npos);
}

} // namespace
} // namespace KAZ
