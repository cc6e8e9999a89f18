/*
 * Plays one scene of the demo by turning a scene clock into poses, a camera view, a fade level and
 * renderer effect settings. Setup calls fill in times, curves and sync bindings; activate then
 * creates the animators and registers them with the renderer, and update or showAt drives each
 * frame through show. There the script's curves are written first and the sync tracks last, so
 * that a synced value wins. Deactivate must precede rewind, because rewind destroys the objects
 * whose raw pointers the renderer was given.
 */
#include "app/DemoScene.h"

#include "renderer/SceneRenderer.h"
#include "scene/NodeAnimator.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "sync/SyncTrack.h"

#include <algorithm>

namespace KAZ {

DemoScene::DemoScene(SceneRenderer& renderer) : renderer_(renderer) {}

// Defined here because the header only forward-declares the animator types, and unique_ptr needs
// the complete types to delete them. It does not unregister anything, so an active scene has to be
// deactivated first.
DemoScene::~DemoScene() = default;

// The values are stored unchecked. An end time below the start time sweeps the animation
// backwards, and a duration of 0 makes update and showAt return without effect.
void DemoScene::setTimes(double newDuration, double newStartTime, double newEndTime) {
    duration = newDuration;
    startTime = newStartTime;
    endTime = newEndTime;
}

void DemoScene::setFades(double newFadeIn, double newFadeOut) {
    fadeIn = newFadeIn;
    fadeOut = newFadeOut;
}

void DemoScene::setScene(Scene* scene, std::string newCameraName) {
    loadedScene = scene;
    cameraName = std::move(newCameraName);
}

// The three tracks get a key together and so stay equally long, which lets show test just the
// first for keys.
void DemoScene::addGlowKey(float keyTime, float intensity, float blur, float mix) {
    glowTrack1.addKey(keyTime, intensity);
    glowTrack2.addKey(keyTime, blur);
    glowTrack3.addKey(keyTime, mix);
}

// The distance is stored as given and inverted only after interpolation. Halfway between distances
// 10 and 30 the density is 1 / 20 = 0.05, whereas blending the densities would give about 0.067.
void DemoScene::addFogKey(float keyTime, float red, float green, float blue, float distance) {
    fogDistanceTrack.addKey(keyTime, distance);
    fogColorTrack.addKey(keyTime, Vector3{red, green, blue});
}

void DemoScene::addLightFilterKey(float keyTime, float red, float green, float blue) {
    lightFilterTrack.addKey(keyTime, Vector3{red, green, blue});
}

void DemoScene::addVolumeLightKey(float keyTime, float intensity) {
    volumeLightTrack.addKey(keyTime, intensity);
}

// Keeps one binding per parameter. The track is not owned and is dereferenced without a null check
// on every shown frame, so it must be valid and outlive the binding.
void DemoScene::bindSyncTrack(SyncParameter parameter, const SyncTrack* track) {
    for (SyncBinding& binding : syncBindings)
        if (binding.parameter == parameter) {
            binding.track = track;
            return;
        }
    syncBindings.push_back({parameter, track});
}

// Appends to the animator lists without clearing them, so a second activation needs deactivate and
// rewind in between; otherwise the old animators would stay in the lists beside the new ones.
void DemoScene::activate() {
    if (!loadedScene)
        return;
    time = 0.0;
    const int32_t objectCount = static_cast<int32_t>(loadedScene->objects.size());
    for (int32_t i = 0; i < objectCount; ++i) {
        std::unique_ptr<NodeAnimator> animator = loadedScene->createNodeAnimator(i);
        for (const std::unique_ptr<SceneNode>& node : animator->nodes)
            renderer_.addNode(node.get());
        // The first frame shows the pose at animation time 0.
        animator->time = 0.0f;
        animator->update(0.0f, false);
        // Moving the unique_ptr leaves the animator and its nodes at the same addresses, so the
        // pointers registered above stay valid.
        nodeAnimators.push_back(std::move(animator));
    }
    const int32_t lightCount = static_cast<int32_t>(loadedScene->lights.size());
    for (int32_t i = 0; i < lightCount; ++i) {
        std::unique_ptr<LightAnimator> animator = loadedScene->createLightAnimator(i);
        renderer_.addLight(animator.get());
        animator->time = 0.0f;
        animator->update(0.0f, false);
        lightAnimators.push_back(std::move(animator));
    }
}

// Finds what to unregister through the animator lists, so they must still be filled, and
// loadedScene must still be set.
void DemoScene::deactivate() {
    if (!loadedScene)
        return;
    for (const std::unique_ptr<NodeAnimator>& animator : nodeAnimators)
        for (const std::unique_ptr<SceneNode>& node : animator->nodes)
            renderer_.removeNode(node.get());
    for (const std::unique_ptr<LightAnimator>& animator : lightAnimators)
        renderer_.removeLight(animator.get());
}

void DemoScene::rewind() {
    nodeAnimators.clear();
    lightAnimators.clear();
    time = 0.0;
}

// Gives the plain sweep from start to end; a value that a Time sync track puts in its place during
// show is not reflected here.
float DemoScene::animationTime() const {
    return animationTimeAt(time);
}

// With duration 10, start 2 and end 6, scene time 5 gives u = 0.5 and animation time 4. Scene
// times past the duration extrapolate: 12 gives 6.8. The duration must not be 0.
float DemoScene::animationTimeAt(double sceneTime) const {
    const double u = sceneTime / duration;
    return static_cast<float>((1.0 - u) * startTime + u * endTime);
}

void DemoScene::update(float dt, float& fadeLevel) {
    if (!loadedScene || duration == 0.0)
        return;
    show(time + dt, fadeLevel);
}

void DemoScene::showAt(double sceneTime, float& fadeLevel) {
    if (!loadedScene || duration == 0.0)
        return;
    show(sceneTime, fadeLevel);
}

// Callers have already ruled out a missing scene and a zero duration. The fade-in is tested first
// and wins where the two fades overlap. With duration 10 and a fade-out of 2, time 9 gives a level
// of (9 - 8) / 2 = 0.5.
void DemoScene::show(double sceneTime, float& fadeLevel) {
    time = sceneTime;
    float a = animationTimeAt(sceneTime);
    // Rows count from the start of the demo, not of the scene: 2 s into a scene that begins at 10
    // s, at 16 rows per second, is row 192.
    const double row = (timelineStart + sceneTime) * rowsPerSecond;
    for (const SyncBinding& binding : syncBindings)
        if (binding.parameter == SyncParameter::Time && !binding.track->empty())
            a = static_cast<float>(binding.track->valueAt(row));

    // Animations shorter than the swept stretch wrap around.
    for (const std::unique_ptr<NodeAnimator>& animator : nodeAnimators) {
        animator->time = a;
        animator->update(0.0f, true);
    }
    for (const std::unique_ptr<LightAnimator>& animator : lightAnimators) {
        animator->time = a;
        animator->update(0.0f, true);
    }
    // The camera gets the same time as the animators, including a Time track's override, so view
    // and objects stay in step.
    loadedScene->applyCamera(&renderer_, cameraName, a, true);

    // Not clamped: past the end of a fade-out the level goes above 1 for the frame in which
    // the scene ends. Without a fade-out that frame shows no fade (the formula would divide by
    // zero).
    if (time < fadeIn)
        fadeLevel = static_cast<float>(1.0 - time / fadeIn);
    else if (fadeOut > 0.0 && duration - fadeOut < time)
        fadeLevel = static_cast<float>((time - (duration - fadeOut)) / fadeOut);
    else
        fadeLevel = 0.0f;

    // The effect curves run on the scene clock, not on the animation time; their keys are
    // single precision.
    const float t = static_cast<float>(time);
    // An effect without keys leaves the renderer's current value alone. With keys, the first and
    // last values hold outside the key range.
    if (!glowTrack1.getKeys().empty()) {
        renderer_.glowIntensity = glowTrack1.evaluate(t, false);
        renderer_.glowBlur = glowTrack2.evaluate(t, false);
        renderer_.glowMix = glowTrack3.evaluate(t, false);
    }
    if (!volumeLightTrack.getKeys().empty())
        renderer_.volumeLightIntensity = volumeLightTrack.evaluate(t, false);
    if (!fogDistanceTrack.getKeys().empty()) {
        const Vector3 colour = fogColorTrack.evaluate(t, false);
        renderer_.fogColor[0] = colour.x;
        renderer_.fogColor[1] = colour.y;
        renderer_.fogColor[2] = colour.z;
        renderer_.fogColor[3] = 1.0f;
        // A distance key of 0 gives an infinite density, as the script asked.
        renderer_.fogDensity = 1.0f / fogDistanceTrack.evaluate(t, false);
    }
    if (!lightFilterTrack.getKeys().empty()) {
        const Vector3 filter = lightFilterTrack.evaluate(t, false);
        renderer_.lightFilter[0] = filter.x;
        renderer_.lightFilter[1] = filter.y;
        renderer_.lightFilter[2] = filter.z;
        renderer_.lightFilter[3] = 1.0f;
    }
    // Must stay last: it overwrites the curve results above and combines with the fade level just
    // computed.
    applySyncTracks(sceneTime, fadeLevel);
}

void DemoScene::applySyncTracks(double sceneTime, float& fadeLevel) {
    const double row = (timelineStart + sceneTime) * rowsPerSecond;
    for (const SyncBinding& binding : syncBindings) {
        if (binding.track->empty())
            continue;
        const float value = static_cast<float>(binding.track->valueAt(row));
        switch (binding.parameter) {
        case SyncParameter::GlowIntensity:
            renderer_.glowIntensity = value;
            break;
        case SyncParameter::GlowBlur:
            renderer_.glowBlur = value;
            break;
        case SyncParameter::GlowMix:
            renderer_.glowMix = value;
            break;
        case SyncParameter::FogRed:
        case SyncParameter::FogGreen:
        case SyncParameter::FogBlue:
            // Relies on the red, green and blue enumerators being consecutive: FogBlue minus
            // FogRed must be 2, the index of blue. A component without a synced value keeps what
            // is already in the renderer.
            renderer_.fogColor[int(binding.parameter) - int(SyncParameter::FogRed)] = value;
            renderer_.fogColor[3] = 1.0f;
            break;
        case SyncParameter::FogDistance:
            // As for the script's keys, a distance of 0 gives an infinite density.
            renderer_.fogDensity = 1.0f / value;
            break;
        case SyncParameter::FilterRed:
        case SyncParameter::FilterGreen:
        case SyncParameter::FilterBlue:
            renderer_.lightFilter[int(binding.parameter) - int(SyncParameter::FilterRed)] = value;
            renderer_.lightFilter[3] = 1.0f;
            break;
        case SyncParameter::VolumeLight:
            renderer_.volumeLightIntensity = value;
            break;
        // Unlike the other parameters, this one does not replace the earlier value: a track at 0.3
        // during a scene fade of 0.5 leaves 0.5.
        case SyncParameter::Fade:
            // The darker of the track's fade and the scene's own.
            fadeLevel = std::max(fadeLevel, value);
            break;
        case SyncParameter::Time:
            // Applied with the animators above.
            break;
        }
    }
}

} // namespace KAZ
