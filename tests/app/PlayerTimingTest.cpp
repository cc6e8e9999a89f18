// The player's window and clock options in process, on the recording device, window system and
// sound library: the size and window reach the device, --start moves the music, and the music
// clock drives the frame times.

#include "RecordingPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
            times.push_back(player.timeline().isFinished() ? -1.0f
                                                           : player.timeline().scene(0)->time);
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

// The music's position moves in mixer blocks of 1024 samples (23 ms at 44.1 kHz), while frames
// come every 1/60 s: the demo follows the counter, pulled toward the music, so frame times stay
// even instead of 0 and 23 ms by turns; far from the music (a stall), it jumps there.
TEST_F(PlayerTimingTest, MusicClockFollowsTheCounterSteeredTowardTheMusic) {
    const double block = 1024.0 / 44100.0;
    windows.frequency = 60000;
    windows.counterStep = 1000;
    for (const bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "the music jumps ahead" : "the music moves in blocks");
        Player p;
        useTheScratchFolder(p);
        p.options.clock = FrameClock::Music;
        sound.position = 0.0;
        std::vector<double> shown, heard;
        p.frameDrawn = [&](uint64_t n) {
            shown.push_back(p.timeline().isFinished() ? -1.0 : p.timeline().position());
            double music = double(n) / 60.0;
            if (stall && n >= 10)
                music += 0.5;
            heard.push_back(music);
            // What the mixer reports before the next frame.
            sound.position = std::floor(music / block) * block;
        };
        ASSERT_EQ(p.run(), 0);
        ASSERT_GE(shown.size(), 20u);
        // The last frame is the one in which the demo ends.
        for (size_t i = 1; i + 1 < shown.size(); ++i) {
            SCOPED_TRACE(i);
            const double step = shown[i] - shown[i - 1];
            if (stall && i == 10) {
                EXPECT_GT(step, 0.4);
                continue;
            }
            EXPECT_GT(step, 0.012);
            EXPECT_LT(step, 0.022);
            EXPECT_LT(std::abs(shown[i] - heard[i - 1]), 0.035);
        }
    }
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
