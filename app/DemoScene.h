#pragma once

#include <memory>
#include <string>
#include <vector>

#include "anim/KeyframeTrack.h"
#include "app/DemoSync.h"

namespace KAZ {

class LightAnimator;
class NodeAnimator;
class Scene;
class SceneRenderer;

// One entry of the demo: a loaded scene file shown for `duration` seconds, sweeping the file's
// animation clock from `startTime` to `endTime`, with fades and the effect curves the script
// gave it. Built by the script, then played by the timeline.
class DemoScene {
public:
    explicit DemoScene(SceneRenderer& renderer);
    ~DemoScene();
    DemoScene(const DemoScene&) = delete;
    DemoScene& operator=(const DemoScene&) = delete;

    // Seconds in double precision: a duration such as 1.1 must end on the frame whose time k / fps
    // equals it, which single precision cannot tell (1.1f is above 1.1).
    void setTimes(double newDuration, double newStartTime, double newEndTime);
    void setFades(double newFadeIn, double newFadeOut);
    // The scene first, then the camera name.
    void setScene(Scene* scene, std::string newCameraName);
    void addGlowKey(float keyTime, float intensity, float blur, float mix);
    void addFogKey(float keyTime, float red, float green, float blue, float distance);
    void addLightFilterKey(float keyTime, float red, float green, float blue);
    void addVolumeLightKey(float keyTime, float intensity);
    // Drives `parameter` from `track` while the scene plays, in place of the script's keys for
    // it (a later binding of the same parameter replaces an earlier one). A track without keys
    // leaves the script's keys standing.
    void bindSyncTrack(SyncParameter parameter, const SyncTrack* track);

    // Creates the scene's node and light animators, registers them with the renderer and poses
    // them at animation time 0. Nothing happens without a loaded scene.
    void activate();
    // Advances the clock, the animators and the camera, and writes the fade level and the
    // effect parameters that have keys. Nothing happens without a loaded scene or with a
    // duration of 0.
    void update(float dt, float& fadeLevel);
    // The same at the scene clock `sceneTime`, given whole rather than added up frame by
    // frame (no rounding error builds up).
    void showAt(double sceneTime, float& fadeLevel);
    // Takes the nodes and lights out of the renderer; the animators stay allocated.
    void deactivate();
    // After deactivate (or before any activate): drops the animators and rewinds the clock,
    // so the next activate starts the scene afresh.
    void rewind();

    // The animation time at the current clock: startTime at 0, endTime at duration.
    float animationTime() const;
    float animationTimeAt(double sceneTime) const;

    double time = 0.0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    std::string cameraName;
    // Owned by the renderer's scene cache.
    Scene* loadedScene = nullptr;
    std::vector<std::unique_ptr<NodeAnimator>> nodeAnimators;
    std::vector<std::unique_ptr<LightAnimator>> lightAnimators;
    double duration = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
    LinearFloatTrack glowTrack1;
    LinearFloatTrack glowTrack2;
    LinearFloatTrack glowTrack3;
    LinearFloatTrack fogDistanceTrack;
    LinearFloatTrack volumeLightTrack;
    LinearVec3Track fogColorTrack;
    LinearVec3Track lightFilterTrack;
    std::vector<SyncBinding> syncBindings;
    // Set by the timeline when the scene becomes current: where the scene begins on the
    // timeline and the sync tracks' rows per second, so that a track's row is the demo time
    // in rows.
    double timelineStart = 0.0;
    double rowsPerSecond = 16.0;
    // The scene file's name as the script gave it (for the player's status display).
    std::string sceneFile;

private:
    void show(double sceneTime, float& fadeLevel);
    void applySyncTracks(double sceneTime, float& fadeLevel);

    SceneRenderer& renderer_;
};

} // namespace KAZ
