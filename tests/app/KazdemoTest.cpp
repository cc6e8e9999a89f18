// The real kazdemo executable, run headless on small demos written here: assets/demo.lua and
// the scene files beside it, in a folder passed as the program's argument.

#include "RunProgram.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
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
