// The player's window and clock options in process, on the recording device, window system and
// sound library: the size and window reach the device, --start moves the music, and the music
// clock drives the frame times.

#include "RecordingPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace KAZ {
namespace {

using testing::Contains;

// One scene of a second.
const char* const kDemo = "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                          "SceneSetTime(0, 1, 0, 1)\n"
                          "SetMusic('music.ogg')\n";

class PlayerTimingTest : public test::RecordingPlayerTest {
protected:
    PlayerTimingTest() {
        writeScript(kDemo);
        // Scene times after each drawn frame.
        player.frameDrawn = [this](uint64_t) {
            times.push_back(player.timeline().isFinished() ? -1.0f : player.timeline().scene(0)->time);
        };
    }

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
