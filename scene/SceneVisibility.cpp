#include "scene/SceneVisibility.h"

#include <algorithm>
#include <cmath>

#include "graphics/Camera.h"
#include "scene/SceneNode.h"
#include "scene/SphereBoxTest.h"

namespace KAZ {

namespace {

template <class T> void eraseFirst(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

} // namespace

void SceneVisibility::addNode(SceneNode* node) {
    if (node->material)
        nodes.push_back(node);
}

void SceneVisibility::removeNode(SceneNode* node) {
    eraseFirst(nodes, node);
}

void SceneVisibility::addLight(LightAnimator* light) {
    lights.push_back(light);
}

void SceneVisibility::removeLight(LightAnimator* light) {
    eraseFirst(lights, light);
}

void SceneVisibility::cullNodesAndLights(Camera& camera) {
    camera.UpdateFrustum();
    for (SceneNode* node : nodes) {
        if (!node->enabled) {
            node->visible = 0;
            continue;
        }
        const Matrix4 world = node->transform.toWorldMatrix();
        const float boxMin[3] = {node->boxMin.x, node->boxMin.y, node->boxMin.z};
        const float boxMax[3] = {node->boxMax.x, node->boxMax.y, node->boxMax.z};
        node->visible = camera.TestBox(world, boxMin, boxMax) ? 1 : 0;
    }
    const Vector3& eye = camera.GetPosition();
    for (LightAnimator* light : lights) {
        const float centre[3] = {light->position.x, light->position.y, light->position.z};
        light->visible = camera.TestSphere(centre, light->radius) != 0 ? 1 : 0;
        const float dx = light->position.x - eye.x;
        const float dy = light->position.y - eye.y;
        const float dz = light->position.z - eye.z;
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A light at the eye gets an infinite (or NaN) importance; nothing depends on it.
        light->importance =
            (light->colour[0] + light->colour[1] + light->colour[2]) * light->radius / distance;
    }
}

void SceneVisibility::assignLights(bool useShaders, int32_t maxLightsPerObject) {
    visibleLights.clear();
    for (LightAnimator* light : lights)
        if (light->visible)
            visibleLights.push_back({light->position, light->radius, light});
    if (visibleLights.empty())
        return;

    for (SceneNode* node : nodes) {
        if (!node->visible)
            continue;
        if (!useShaders) {
            for (const VisibleLight& v : visibleLights)
                if (node->addLight(v.light, maxLightsPerObject))
                    v.light->litNodes.push_back(node);
            continue;
        }
        const Matrix4 toLocal = sphereTestMatrix(node->transform.toWorldMatrix());
        const Vector3 boxMin = node->boxMin;
        const Vector3 boxMax = node->boxMax;
        for (const VisibleLight& v : visibleLights) {
            if (!sphereTouchesLocalBox(toLocal, boxMin, boxMax, v.position, v.radius))
                continue;
            if (node->addLight(v.light, maxLightsPerObject))
                v.light->litNodes.push_back(node);
        }
    }
}

void SceneVisibility::clearAssignments() {
    for (SceneNode* node : nodes)
        std::vector<LightAnimator*>().swap(node->lights);
    for (LightAnimator* light : lights)
        std::vector<SceneNode*>().swap(light->litNodes);
}

} // namespace KAZ
