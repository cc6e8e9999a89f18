// The whole player in process: recording device, window system and sound library, the real
// renderer, script and timeline.

#include "RecordingPlayer.h"
#include "core/Console.h"
#include "graphics/Camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace KAZ {
namespace {

using testing::HasSubstr;

class PlayerTest : public test::RecordingPlayerTest {
protected:
    int play(const std::string& script) {
        writeScript(script);
        return player.run();
    }

    static size_t indexOf(const std::vector<std::string>& calls, const std::string& prefix) {
        auto it = std::find_if(calls.begin(), calls.end(),
                               [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        return it == calls.end() ? calls.size() : size_t(it - calls.begin());
    }
};

TEST_F(PlayerTest, PlaysTheScenesWithTheMusicAndShutsDown) {
    const int status = play("for i = 0, 1 do\n"
                            "  CreateScene() SceneLoadScene(i, 'scene.scn', 'Camera01')\n"
                            "  SceneSetTime(i, 1, 0, 1)\n"
                            "end\n"
                            "SceneSetFog(1, 0, 0.1, 0.2, 0.3, 500)\n"
                            "SetMusic('first.ogg') SetMusic('second.ogg')\n");
    EXPECT_EQ(status, 0);
    // dt is 0.25 s: four frames per scene; the frame that ends the last scene is drawn too.
    EXPECT_EQ(player.framesDrawn, 8u);
    EXPECT_TRUE(player.timeline().isFinished());
    EXPECT_FLOAT_EQ(player.renderer().fogDensity, 0.002f);
    EXPECT_FLOAT_EQ(player.renderer().fogColor[1], 0.2f);
    EXPECT_FLOAT_EQ(player.renderer().fogColor[3], 1.0f);
    // Start values where the script gave no keys.
    EXPECT_FLOAT_EQ(player.renderer().glowIntensity, 1.1f);
    EXPECT_FLOAT_EQ(player.renderer().glowBlur, 0.034f);
    EXPECT_FLOAT_EQ(player.renderer().glowMix, 0.35f);
    EXPECT_FLOAT_EQ(player.renderer().volumeLightIntensity, 0.4f);

    // Start-up order: cursor hidden, sound initialised before the device is created, music
    // opened (the second name only) once the script has run.
    EXPECT_EQ(windows.calls.front(), "showCursor(0)");
    EXPECT_EQ(windows.calls.back(), "showCursor(1)");
    const auto& deviceCalls = module.log().calls;
    EXPECT_LT(indexOf(deviceCalls, "Create("), deviceCalls.size());
    EXPECT_EQ(module.log().starting("Create(").front(), "Create(800,600,1,3,1,0)");
    EXPECT_EQ(module.log().count("Present()"), 8u);
    EXPECT_EQ(module.log().count("Destroy()"), 1u);

    const auto& soundCalls = sound.calls;
    ASSERT_LT(indexOf(soundCalls, "init("), soundCalls.size());
    EXPECT_EQ(soundCalls[indexOf(soundCalls, "init(")].rfind("init(44100,16,", 0), 0u);
    const std::vector<std::string> opened = [&] {
        std::vector<std::string> out;
        for (const std::string& c : soundCalls)
            if (c.rfind("streamOpenFile(", 0) == 0)
                out.push_back(c);
        return out;
    }();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_THAT(opened[0], HasSubstr(folder.file("second.ogg")));
    // Stopped and closed before the sound system closes.
    const size_t stop = indexOf(soundCalls, "stopSound(");
    const size_t closeStream = indexOf(soundCalls, "streamClose(");
    const size_t close = indexOf(soundCalls, "close(");
    EXPECT_LT(indexOf(soundCalls, "streamPlay("), stop);
    EXPECT_LT(stop, closeStream);
    EXPECT_LT(closeStream, close);
    EXPECT_LT(close, soundCalls.size());
}

TEST_F(PlayerTest, AScriptWithoutScenesEndsAfterOneFrameInSilence) {
    EXPECT_EQ(play("-- nothing\n"), 0);
    EXPECT_EQ(player.framesDrawn, 1u);
    EXPECT_EQ(module.log().count("Present()"), 1u);
    // No SetMusic: no music is opened (and nothing is said about it).
    EXPECT_EQ(
        std::count_if(sound.calls.begin(), sound.calls.end(),
                      [&](const std::string& c) { return c.rfind("streamOpenFile(", 0) == 0; }),
        0);
}

TEST_F(PlayerTest, EscapeEndsThePlayAfterTheFrameInWhichItArrived) {
    windows.pushEvent({platform::WindowEventType::KeyDown, platform::KeyEscape, 1});
    EXPECT_EQ(play("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                   "SceneSetTime(0, 100, 0, 1)\n"),
              0);
    EXPECT_EQ(player.framesDrawn, 1u);
    EXPECT_TRUE(player.quitRequested);
    EXPECT_FALSE(player.timeline().isFinished());
    EXPECT_EQ(windows.calls.back(), "showCursor(1)");
}

TEST_F(PlayerTest, FirstFrameUsesTheSceneCameraInsteadOfTheStartUpView) {
    std::vector<Vector3> positions;
    player.frameDrawn = [&](uint64_t) {
        positions.push_back(player.renderer().getCamera()->GetPosition());
    };
    // Camera01 of the small scene sits at the origin; the start-up view is at (100, 100, 100).
    play("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
         "SceneSetTime(0, 0.5, 0, 0)\n");
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].y, 0.0f);
    EXPECT_EQ(positions[0].z, 0.0f);
}

// An engine error from inside a script function reaches the player's handler: the report goes
// to the console, the device and the sound system are closed, the cursor comes back, and no
// frame is drawn.
TEST_F(PlayerTest, EngineErrorFromTheScriptIsReportedInTheConsole) {
    const size_t before = Console::instance().text().size();
    testing::internal::CaptureStderr();
    const int status = play("CreateScene()\nSceneLoadScene(0, 'missing.scn', 'Camera01')\n");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(player.framesDrawn, 0u);
    const std::string report = Console::instance().text().substr(before);
    EXPECT_THAT(report, HasSubstr(" - EXCEPTION\r\n"));
    EXPECT_THAT(report, HasSubstr(" - " + std::string("  Module:       KAZ CORE (InputFile)")));
    EXPECT_THAT(report, HasSubstr("  Error:       File not opened: " + folder.file("missing.scn")));
    EXPECT_THAT(errors, HasSubstr("File not opened: "));
    // Closed in the handler and again on the way out; both are harmless twice.
    EXPECT_GE(module.log().count("Destroy()"), 1u);
    EXPECT_EQ(sound.calls.back(), "close()");
    EXPECT_EQ(windows.calls.back(), "showCursor(1)");
}

// --watch: each change of the asset folder reloads the demo and goes on at the same time; a
// reload that fails (a script error, a missing scene file) is reported and the demo that was
// playing plays on. The music is opened again only when the script names another file.
TEST_F(PlayerTest, WatchReloadsAtTheSameTimeAndKeepsTheLastGoodDemoWhenAReloadFails) {
    auto script = [](int duration, const char* sceneFile, const char* music) {
        return "for i = 0, 1 do\n"
               "  CreateScene() SceneLoadScene(i, '" +
               std::string(sceneFile) + "', 'Camera01')\n  SceneSetTime(i, " +
               std::to_string(duration) + ", 0, 1)\nend\nSetMusic('" + music + "')\n";
    };
    struct Step {
        std::string change; // written to demo.lua after the frame is drawn
        uint32_t reloads, failedReloads;
        float duration; // of the first scene, after the change was seen
        const char* message;
    };
    const std::vector<Step> steps = {
        {"CreateScene( -- a syntax error", 0, 1, 10.0f, "reload failed: the script stopped"},
        {script(20, "missing.scn", "a.ogg"), 0, 2, 10.0f, "missing.scn"},
        {script(20, "scene.scn", "a.ogg"), 1, 2, 20.0f, "reloaded the demo at"},
        {script(20, "scene.scn", "b.ogg"), 2, 2, 20.0f, "reloaded the demo at"},
    };
    player.options.watch = true;
    player.watchInterval = 0.0;
    std::vector<float> positions;
    std::vector<std::string> messages;
    player.frameDrawn = [&](uint64_t frame) {
        positions.push_back(player.timeline().position());
        if (frame >= 2) {
            // The change written after the previous frame has been seen.
            const Step& seen = steps[frame - 2];
            EXPECT_EQ(player.reloads, seen.reloads) << frame;
            EXPECT_EQ(player.failedReloads, seen.failedReloads) << frame;
            EXPECT_EQ(player.timeline().scene(0)->duration, seen.duration) << frame;
            messages.push_back(testing::internal::GetCapturedStderr());
        }
        if (frame - 1 < steps.size()) {
            testing::internal::CaptureStderr();
            writeScript(steps[frame - 1].change);
        } else {
            player.quitRequested = true;
        }
    };
    const size_t consoleBefore = Console::instance().text().size();
    EXPECT_EQ(play(script(10, "scene.scn", "a.ogg")), 0)
        << Console::instance().text().substr(consoleBefore);
    ASSERT_EQ(messages.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_THAT(messages[i], HasSubstr(steps[i].message)) << i;
    // 0.25 s a frame throughout, across the reloads.
    ASSERT_EQ(positions.size(), steps.size() + 1);
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_NEAR(positions[i] - positions[i - 1], 0.25f, 1e-4f) << i;
    std::vector<std::string> opened;
    for (const std::string& c : sound.calls)
        if (c.rfind("streamOpenFile(", 0) == 0)
            opened.push_back(c);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_THAT(opened[0], HasSubstr("a.ogg"));
    EXPECT_THAT(opened[1], HasSubstr("b.ogg"));
}

// --watch once the demo has ended, or when its files did not load at start-up: the player
// waits (Escape still quits) until a change loads, and plays that from the start time.
TEST_F(PlayerTest, WatchWaitsForAChangeAfterTheEndAndAfterAFailedStart) {
    const std::string good = "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                             "SceneSetTime(0, 1, 0, 1)\n";
    struct Case {
        const char* name;
        std::string firstScript;
        bool mendIt; // otherwise Escape is pressed while the player waits
        const char* waitMessage;
        uint64_t framesBeforeTheWait;
    };
    const std::vector<Case> cases = {
        {"ended", good, true, "the demo has ended; waiting for a change (Escape quits)", 2},
        {"did not load",
         "CreateScene() SceneLoadScene(0, 'missing.scn', 'Camera01') SceneSetTime(0, 1, 0, 1)",
         true, "the demo did not load: File not opened: ", 0},
        // Nothing to play: the start time already lies past the end.
        {"quit while waiting", "", false, "the demo has ended; waiting for a change", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        useTheScratchFolder(player);
        player.options.watch = true;
        player.options.start = 0.5;
        player.watchInterval = 0.0;
        writeScript(c.firstScript);

        // Acts at the first pump of the wait, as the user would.
        uint64_t framesBeforeTheWait = 0;
        bool acted = false;
        windows.onPump = [&] {
            if (acted || !player.waitingForChange)
                return;
            acted = true;
            framesBeforeTheWait = player.framesDrawn;
            const std::string mended = good + "-- mended\n";
            if (c.mendIt)
                writeScript(mended);
            else
                windows.pushEvent({platform::WindowEventType::KeyDown, platform::KeyEscape, 1});
        };
        std::vector<float> positionsAfter;
        player.frameDrawn = [&](uint64_t) {
            if (!acted)
                return;
            positionsAfter.push_back(player.timeline().position());
            player.quitRequested = true;
        };
        testing::internal::CaptureStderr();
        const int status = player.run();
        const std::string errors = testing::internal::GetCapturedStderr();
        windows.onPump = nullptr;

        EXPECT_EQ(status, 0) << errors;
        EXPECT_TRUE(acted);
        EXPECT_THAT(errors, HasSubstr(c.waitMessage));
        EXPECT_EQ(framesBeforeTheWait, c.framesBeforeTheWait);
        if (c.mendIt) {
            // The mended demo plays from the start time: its first frame is 0.25 s on.
            EXPECT_EQ(player.reloads, 1u);
            EXPECT_THAT(errors, HasSubstr("kazdemo: reloaded the demo at 0.50 s."));
            ASSERT_EQ(positionsAfter.size(), 1u);
            EXPECT_NEAR(positionsAfter[0], 0.75f, 1e-4f);
        } else {
            EXPECT_EQ(player.reloads, 0u);
            EXPECT_TRUE(positionsAfter.empty());
        }
    }
}

} // namespace
} // namespace KAZ
