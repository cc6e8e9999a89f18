#pragma once

#include <memory>
#include <vector>

#include "scene/SceneNode.h"

namespace KAZ {

class TransformTrack;

// Places the nodes of one scene object from the object's transform track.
class NodeAnimator {
public:
    // time += dt, then every node gets the track's sample at `time` with both rotations
    // inverted (the form the world-matrix rule expects).
    void update(float dt, bool loop);

    // One per sub-mesh of the object's mesh, owned by the animator.
    std::vector<std::unique_ptr<SceneNode>> nodes;
    float time = 0.0f;
    TransformTrack* track = nullptr;
};

} // namespace KAZ
