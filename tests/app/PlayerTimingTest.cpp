// The player's window and clock options in process, on the recording device, window system and
// sound library: the size and window reach the device, --start moves the music, and the music
// clock drives the frame times.

#include "app/Player.h"
#include "platform/sound/RecordingSoundLibrary.h"
#include "platform/window/RecordingWindowSystem.h"
#include "scene/SceneTestSupport.h"
#include "sound/SoundSystem.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace KAZ {
namespace {

using testing::Contains;

// One scene of a second.
const char* const kDemo = "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                          "SceneSetTime(0, 1, 0, 1)\n"
                          "SetMusic('music.ogg')\n";

class PlayerTimingTest : public ::testing::Test {
protected:
    PlayerTimingTest() {
        platform::setWindowSystem(&windows);
        SoundSystem::useLibrary(&sound);
        // 0.25 s between two counter readings.
        windows.frequency = 1000;
        windows.counterStep = 250;
        player.renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        player.assetFolder = folder.prefix();
        folder.write("scene.scn", SceneFileWriter::write(test::smallScene()));
        folder.write("demo.lua", std::vector<uint8_t>(kDemo, kDemo + std::strlen(kDemo)));
        // Scene times after each drawn frame.
        player.frameDrawn = [this](uint64_t) {
            times.push_back(player.timeline().isFinished() ? -1.0f : player.timeline().scene(0)->time);
        };
    }
    ~PlayerTimingTest() override {
        SoundSystem::shutdown();
        SoundSystem::useLibrary(nullptr);
        platform::setWindowSystem(nullptr);
    }

    test::RecordingModule module;
    platform::RecordingWindowSystem windows;
    platform::RecordingSoundLibrary sound;
    test::TempFolder folder;
    Player player;
    std::vector<float> times;
};

TEST_F(PlayerTimingTest, SizeAndWindowReachTheDeviceAndTheRenderer) {
    player.options.width = 320;
    player.options.height = 200;
    player.options.windowed = true;
    ASSERT_EQ(player.run(), 0);
    EXPECT_EQ(module.log().starting("Create(").front(), "Create(320,200,1,3,0,0)");
    EXPECT_EQ(player.renderer().getSettings().screenWidth, 320u);
    EXPECT_EQ(player.renderer().getSettings().screenHeight, 200u);
    // The music is not asked for its position on the counter clock, nor moved.
    EXPECT_THAT(sound.calls, testing::Not(Contains(testing::StartsWith("getPosition("))));
    EXPECT_THAT(sound.calls, testing::Not(Contains(testing::StartsWith("setPosition("))));
}

TEST_F(PlayerTimingTest, StartSkipsAheadAndMovesTheMusicThere) {
    player.options.start = 0.5;
    ASSERT_EQ(player.run(), 0);
    ASSERT_FALSE(times.empty());
    // The first frame comes a counter step after the skipped half second.
    EXPECT_NEAR(times.front(), 0.75f, 1e-4f);
    EXPECT_THAT(sound.calls, Contains("setPosition(3,0.5)"));
    // 0.75 and 1.0 (the end).
    EXPECT_EQ(player.framesDrawn, 2u);
}

TEST_F(PlayerTimingTest, MusicClockTakesFrameTimesFromThePlaybackPosition) {
    player.options.clock = FrameClock::Music;
    sound.position = 0.0;
    // The music moves on 0.1 s per frame, the counter 0.25 s.
    player.frameDrawn = [this](uint64_t) {
        times.push_back(player.timeline().isFinished() ? -1.0f : player.timeline().scene(0)->time);
        sound.position += 0.1;
    };
    ASSERT_EQ(player.run(), 0);
    ASSERT_GE(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.0f, 1e-5f);
    EXPECT_NEAR(times[1], 0.1f, 1e-5f);
    EXPECT_NEAR(times[2], 0.2f, 1e-5f);
    EXPECT_EQ(player.framesDrawn, 11u);
}

TEST_F(PlayerTimingTest, MusicClockFallsBackToTheCounterWithoutAPosition) {
    player.options.clock = FrameClock::Music;
    sound.position = -1.0; // ended, or a format that cannot tell
    ASSERT_EQ(player.run(), 0);
    ASSERT_GE(times.size(), 1u);
    EXPECT_NEAR(times[0], 0.25f, 1e-5f);
    EXPECT_EQ(player.framesDrawn, 4u);
}

} // namespace
} // namespace KAZ
