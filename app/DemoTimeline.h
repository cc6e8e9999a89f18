#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/DemoScene.h"
#include "renderer/ScreenQuad.h"
#include "sync/SyncTrack.h"

namespace KAZ {

class Pass;
class SceneRenderer;

// The demo's sequence of scenes: plays the current one every frame, moves to the next when its
// time is up, and says when the last one has ended. Draws the fade to black as a full-screen
// quad in the renderer's screen-quad batch.
class DemoTimeline {
public:
    explicit DemoTimeline(SceneRenderer& renderer);
    ~DemoTimeline();
    DemoTimeline(const DemoTimeline&) = delete;
    DemoTimeline& operator=(const DemoTimeline&) = delete;

    // Appends a new scene with default values; returns its index.
    int32_t createScene();
    // The scene at `index`, or null for a negative index or one at or past the end.
    DemoScene* scene(int32_t index);
    int32_t sceneCount() const { return static_cast<int32_t>(scenes.size()); }

    // Once, after the script and before the first frame: activates the first scene and puts
    // the fade quad into the renderer's batch. An empty timeline does nothing here and
    // finishes at its first update.
    void start();
    // Advances the current scene by `dt` seconds and switches to the next one when its time
    // is up. The time that ran past the old scene's end is not carried into the new one; the
    // new scene is posed at its time 0 at once.
    void update(float dt);
    // Moves forward to `position` seconds into the timeline, the scene clock computed from it
    // in double precision: the time a scene runs past its end carries into the next, and
    // scenes shorter than the step are passed over. Used where frame k must show time k/N
    // exactly (captures, the music clock, --start). Never moves back; a scene without a scene
    // file holds the timeline as in update.
    void seek(double position);
    // After start: plays again from the first scene at time 0 (the player's loop). The fade
    // quad stays in the batch.
    void restart();
    // The sum of the scene durations: how long one pass over the timeline lasts.
    double totalDuration() const;
    // Seconds into the timeline: the durations of the scenes already played plus the current
    // scene's clock (the total once finished).
    double position() const;
    // False when a scene would hold the timeline for ever (one without a scene file and with
    // a duration).
    bool canEnd() const;

    bool isFinished() const { return finished; }

    // The sync tracks' tempo (SetSyncTempo): rows per second = bpm / 60 x rows per beat.
    double syncBeatsPerMinute = 120.0;
    double syncRowsPerBeat = 8.0;
    double rowsPerSecond() const { return syncBeatsPerMinute / 60.0 * syncRowsPerBeat; }
    // The tracks the script binds (SceneSync). The timeline's own set unless the player gives
    // it one that outlives reloads.
    SyncTrackSet* syncTracks = &ownSyncTracks_;

    float fadeLevel = 0.0f;
    bool finished = false;
    int32_t currentIndex = 0;
    std::vector<std::unique_ptr<DemoScene>> scenes;
    ScreenQuad fadeOverlay;

private:
    void showFade();
    // Makes the scene at currentIndex current, telling it where it begins on the timeline.
    void activateCurrent();

    SceneRenderer& renderer_;
    // Where the current scene began on the timeline.
    double currentStart_ = 0.0;
    std::unique_ptr<Pass> fadePass_;
    SyncTrackSet ownSyncTracks_;
};

} // namespace KAZ
