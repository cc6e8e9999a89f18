/*
 * Advances a clock, samples one keyframe track at that time and gives every listed node the same
 * transform, with both rotations inverted.
 */
#include "scene/NodeAnimator.h"

#include "anim/KeyframeTrack.h"

namespace KAZ {

void NodeAnimator::update(float dt, bool loop) {
    time += dt;
    const Transform sample = track->evaluate(time, loop);
    Transform placement = sample;
    placement.rotation = sample.rotation.inverse();
    placement.stretchRotation = sample.stretchRotation.inverse();
    for (auto& node : nodes)
        node->transform = placement;
}

} // namespace KAZ
