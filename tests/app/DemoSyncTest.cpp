/*
 * Checks that a script can bind named sync tracks to scene parameters and that the bound tracks
 * then drive playback. The tracks live in timeline.syncTracks and are shared between scenes; each
 * scene's syncBindings point to them. During playback the demo time is turned into a row, the
 * track is read at that row, and the value ends up in the renderer or the timeline in place of the
 * script's key. The playback test therefore runs the script first, then sets keys, then starts and
 * seeks.
 */
#include "AppTestSupport.h"

#include "scene/NodeAnimator.h"
#include "scene/SceneNode.h"

#include <string>

namespace KAZ {
namespace {

using test::AppTest;
using testing::HasSubstr;

class DemoSyncTest : public AppTest {
protected:
    // Gives the same track object the script bound by that name, so a key set here reaches each
    // scene bound to it.
    SyncTrack& track(const char* name) { return timeline.syncTracks->track(name); }
};

TEST_F(DemoSyncTest, ScriptBindsTracksAndSetsTheTempo) {
    runScript("CreateScene() CreateScene()\n"
              "SetSyncTempo(150, 4)\n"
              "SceneSync(0, 'glow.intensity', 'kick')\n"
              "SceneSync(1, 'glow.intensity', 'kick')\n"
              "SceneSync(1, 'fade', 'black')\n"
              "SceneSync(1, 'fade', 'blacker')\n");
    // 150 beats a minute with 4 rows a beat is 150 * 4 / 60 = 10 rows a second.
    EXPECT_EQ(timeline.rowsPerSecond(), 10.0);
    // "black" stays in the list although its only binding was replaced by "blacker".
    ASSERT_EQ(timeline.syncTracks->size(), 3u);
    EXPECT_EQ(timeline.syncTracks->at(0).name(), "kick");
    const DemoScene& first = *timeline.scene(0);
    const DemoScene& second = *timeline.scene(1);
    ASSERT_EQ(first.syncBindings.size(), 1u);
    ASSERT_EQ(second.syncBindings.size(), 2u);
    // One track drives both scenes; a second binding of a parameter replaces the first.
    EXPECT_EQ(first.syncBindings[0].track, second.syncBindings[0].track);
    EXPECT_EQ(second.syncBindings[1].track->name(), "blacker");
}

TEST_F(DemoSyncTest, BadArgumentsAreScriptErrorsNamingWhatIsWrong) {
    // 4097 bytes is one over the longest track name and the empty name one under the shortest; 1/0
    // is infinity in Lua.
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"SceneSync(0, 'glow.power', 't')", "unknown parameter \"glow.power\""},
        {"SceneSync(0, 'fade')", "argument 3 (track name) must be a string"},
        {"SceneSync(0, {}, 't')", "argument 2 (parameter) must be a string"},
        {"SceneSync(5, 'fade', 't')", "no scene at index 5"},
        {"SceneSync(0, 'fade', '')", "the track name must have 1 to 4096 bytes"},
        {"SceneSync(0, 'fade', string.rep('x', 4097))", "(track name) is longer than 4096 bytes"},
        {"SetSyncTempo(0, 8)", "the tempo must be positive and finite"},
        {"SetSyncTempo(120, -1)", "the tempo must be positive and finite"},
        {"SetSyncTempo(1/0, 8)", "the tempo must be positive and finite"},
    };
    // Scenes are not cleared between rounds. The case with index 5 comes fourth, when at most
    // scenes 0 to 3 exist; placed later in the table it could find a scene there.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        runScript(std::string("CreateScene()\n") + c.call + "\n");
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_THAT(errors, HasSubstr(c.message)) << c.call;
        EXPECT_TRUE(script->stoppedByError) << c.call;
    }
    // Still the rate from before the loop; 120 beats with 8 rows would give the same 16. A call
    // with one good argument, such as (120, -1), must not change it either.
    EXPECT_EQ(timeline.rowsPerSecond(), 16.0);
}

TEST_F(DemoSyncTest, TrackValuesAtTheDemoTimeInRowsReplaceTheScriptKeys) {
    // Two scenes of 2 s each at 60 bpm, 4 rows a beat: 4 rows a second, so demo time 3 s
    // (1 s into the second scene) is row 12.
    runScript("CreateScene() CreateScene()\n"
              "for i = 0, 1 do\n"
              "  SceneLoadScene(i, 'moving.scn', 'Camera01') SceneSetTime(i, 2, 0, 1)\n"
              "  SceneSetGlow(i, 0, 1, 0.5, 0.25)\n"
              "  SceneSetFades(i, 0, 0)\n"
              "end\n"
              "SetSyncTempo(60, 4)\n"
              "for i = 0, 1 do\n"
              "  SceneSync(i, 'glow.intensity', 'kick')\n"
              "  SceneSync(i, 'fog.distance', 'fog')\n"
              "  SceneSync(i, 'fog.g', 'fog green')\n"
              "  SceneSync(i, 'filter.b', 'blue')\n"
              "  SceneSync(i, 'volume', 'pulse')\n"
              "end\n"
              "SceneSync(1, 'fade', 'black')\n"
              "SceneSync(1, 'time', 'clock')\n");
    // A key holds a row, a value and the way to the next key: Linear blends towards it, Step holds
    // the value until it.
    track("kick").setKey({8, 3.0f, SyncInterpolation::Linear});
    track("kick").setKey({16, 5.0f, SyncInterpolation::Step});
    track("fog").setKey({0, 250.0f, SyncInterpolation::Step});
    track("fog green").setKey({0, 0.5f, SyncInterpolation::Step});
    track("blue").setKey({0, 0.75f, SyncInterpolation::Step});
    track("pulse").setKey({12, 0.9f, SyncInterpolation::Step});
    track("black").setKey({0, 0.6f, SyncInterpolation::Step});
    track("clock").setKey({0, 0.0f, SyncInterpolation::Linear});
    track("clock").setKey({16, 0.8f, SyncInterpolation::Step});

    timeline.start();
    // Seeking applies the values at once, with no update needed. 1 s at 4 rows a second is row 4.
    timeline.seek(1.0);
    // Row 4: before the first key of "kick", its first value; the script's blur and mix stay.
    EXPECT_FLOAT_EQ(renderer.glowIntensity, 3.0f);
    EXPECT_FLOAT_EQ(renderer.glowBlur, 0.5f);
    EXPECT_FLOAT_EQ(renderer.glowMix, 0.25f);
    // The track gives a distance, and the renderer receives its reciprocal as density.
    EXPECT_FLOAT_EQ(renderer.fogDensity, 1.0f / 250.0f);
    EXPECT_FLOAT_EQ(renderer.fogColor[1], 0.5f);
    EXPECT_FLOAT_EQ(renderer.lightFilter[2], 0.75f);
    // The only key of "pulse" is at row 12, so row 4 reads that first value too.
    EXPECT_FLOAT_EQ(renderer.volumeLightIntensity, 0.9f);
    // Only scene 1 has a binding for the fade, so "black" has no effect here.
    EXPECT_EQ(timeline.fadeLevel, 0.0f);

    timeline.seek(3.0);
    // Scene 1 covers 2 s to 4 s. The checks below are about that scene, so a wrong index ends the
    // test.
    ASSERT_EQ(timeline.currentIndex, 1);
    // Row 12: halfway from row 8 to 16.
    EXPECT_FLOAT_EQ(renderer.glowIntensity, 4.0f);
    EXPECT_FLOAT_EQ(timeline.fadeLevel, 0.6f);
    // The animation time comes from the track (0.6), not from the sweep (0.5): x = 6.
    const SceneNode& node = *timeline.scene(1)->nodeAnimators[0]->nodes[0];
    EXPECT_NEAR(node.transform.position.x, 6.0f, 1e-4f);

    // A key deleted shows at the next update, even with the clock standing still; without
    // keys the script's value comes back.
    track("kick").clear();
    // No time passes, so the row stays 12 and only the removed keys can change the result.
    timeline.update(0.0f);
    EXPECT_FLOAT_EQ(renderer.glowIntensity, 1.0f);
    // Replaces the 0.6 key at row 0. The next key, at row 12, already counts on its own row, which
    // gives 0.2.
    track("black").setKey({0, 0.0f, SyncInterpolation::Step});
    track("black").setKey({12, 0.2f, SyncInterpolation::Step});
    timeline.update(0.0f);
    EXPECT_FLOAT_EQ(timeline.fadeLevel, 0.2f);
}

} // namespace
} // namespace KAZ
