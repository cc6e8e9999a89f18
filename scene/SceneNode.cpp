/*
 * Keeps a node's limited list of lights in step with the lights' own node lists and moves lights
 * along their tracks; after a successful addLight, the caller records the node in the new light's
 * litNodes.
 */
#include "scene/SceneNode.h"

#include <algorithm>

#include "anim/KeyframeTrack.h"

namespace KAZ {

bool SceneNode::addLight(LightAnimator* light, int32_t limit) {
    if (limit == -1 || lights.size() < static_cast<uint32_t>(limit)) {
        lights.push_back(light);
        return true;
    }
    // A limit of 0 leaves no candidate to replace: the light is refused.
    if (lights.empty())
        return false;
    size_t candidate = 0;
    for (size_t i = 1; i < lights.size(); ++i)
        if (lights[i]->importance < lights[candidate]->importance)
            candidate = i;
    if (lights[candidate]->importance > light->importance)
        return false;
    // The slot is reused, so the list keeps its size: with limit 2 and importances 3 and 1, a
    // newcomer of 1 replaces the old 1.
    lights[candidate]->removeNode(this);
    lights[candidate] = light;
    return true;
}

void LightAnimator::update(float dt, bool loop) {
    time += dt;
    const Vector3 p = positionTrack->evaluate(time, loop);
    const Vector3 c = colourTrack->evaluate(time, loop);
    const float r = radiusTrack->evaluate(time, loop);
    radius = r;
    position = p;
    colour[0] = c.x;
    colour[1] = c.y;
    colour[2] = c.z;
    colour[3] = 1.0f;
}

void LightAnimator::removeNode(SceneNode* node) {
    auto it = std::find(litNodes.begin(), litNodes.end(), node);
    if (it != litNodes.end())
        litNodes.erase(it);
}

} // namespace KAZ
