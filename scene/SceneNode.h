#pragma once

#include <cstdint>
#include <vector>

#include "core/Math.h"
#include "graphics/RenderItem.h"

namespace KAZ {

struct SceneMaterial;
class LightAnimator;
class Vec3Track;
class FloatTrack;

// A drawable piece of a scene object: the render item (renderable and current placement) with
// its material, local bounds and the per-frame visibility results.
class SceneNode : public RenderItem {
public:
    // Puts `light` into this frame's list unless the list is at `limit` (-1: no limit); a full
    // list replaces its least important light (the earliest among equals) when that one is not
    // more important than `light`, and takes this node out of the replaced light's lit nodes.
    // True when the light was put in.
    bool addLight(LightAnimator* light, int32_t limit);

    // Never registered with the renderer without one.
    SceneMaterial* material = nullptr;
    Vector3 boxMin;
    Vector3 boxMax;
    uint8_t enabled = 1;
    // The lights that light this node in the current frame.
    std::vector<LightAnimator*> lights;
    uint8_t visible = 0;
};

// A point light sampled from its scene tracks.
class LightAnimator {
public:
    // time += dt, then position, colour (alpha 1) and radius from the tracks at `time`.
    void update(float dt, bool loop);
    // Takes the first occurrence of `node` out of litNodes, keeping the order.
    void removeNode(SceneNode* node);

    Vector3 position;
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    // The nodes this light lights in the current frame.
    std::vector<SceneNode*> litNodes;
    uint8_t visible = 0;
    // Ranking for the per-node light limit, computed each frame by the culling.
    float importance = 0.0f;
    Vec3Track* positionTrack = nullptr;
    Vec3Track* colourTrack = nullptr;
    FloatTrack* radiusTrack = nullptr;
    float time = 0.0f;
};

} // namespace KAZ
