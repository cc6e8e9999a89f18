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
    worlds.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SceneNode* node = nodes[i];
        // Disabled nodes get their matrix too, so every entry is current.
        const Matrix4& world = worlds[i] = node->transform.toWorldMatrix();
        if (!node->enabled) {
            node->visible = 0;
            continue;
        }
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
    worldsValid = true;
}

void SceneVisibility::assignLights(bool useShaders, int32_t maxLightsPerObject) {
    VisibleLights& v = visible;
    v.count = 0;
    v.lights.clear();
    v.x.clear();
    v.y.clear();
    v.z.clear();
    v.radius.clear();
    for (LightAnimator* light : lights) {
        if (!light->visible)
            continue;
        v.lights.push_back(light);
        v.x.push_back(light->position.x);
        v.y.push_back(light->position.y);
        v.z.push_back(light->position.z);
        v.radius.push_back(light->radius);
    }
    v.count = v.lights.size();
    if (v.count == 0)
        return;
    const size_t padded = (v.count + 3) & ~size_t(3);
    v.x.resize(padded, 0.0f);
    v.y.resize(padded, 0.0f);
    v.z.resize(padded, 0.0f);
    v.radius.resize(padded, 0.0f);

    for (size_t i = 0; i < nodes.size(); ++i) {
        SceneNode* node = nodes[i];
        if (!node->visible)
            continue;
        if (!useShaders) {
            for (size_t j = 0; j < v.count; ++j)
                if (node->addLight(v.lights[j], maxLightsPerObject))
                    v.lights[j]->litNodes.push_back(node);
            continue;
        }
        offerLights(node, worldsValid ? worlds[i] : node->transform.toWorldMatrix(),
                    maxLightsPerObject);
    }
}

void SceneVisibility::offerLights(SceneNode* node, const Matrix4& world,
                                  int32_t maxLightsPerObject) {
    const VisibleLights& v = visible;
    const Matrix4 toLocal = sphereTestMatrix(world);
    const Vector3 boxMin = node->boxMin;
    const Vector3 boxMax = node->boxMax;
    auto offer = [&](size_t j) {
        if (node->addLight(v.lights[j], maxLightsPerObject))
            v.lights[j]->litNodes.push_back(node);
    };
    if (!isOrderedBox(boxMin, boxMax)) {
        for (size_t j = 0; j < v.count; ++j)
            if (sphereTouchesLocalBox(toLocal, boxMin, boxMax, {v.x[j], v.y[j], v.z[j]},
                                      v.radius[j]))
                offer(j);
        return;
    }
#if KAZ_SSE
    // Four lights per step, each lane doing exactly the scalar test's operations in the same
    // order, so the results match it bit for bit.
    const float* m = toLocal.m;
    const __m128 m0 = _mm_set1_ps(m[0]), m1 = _mm_set1_ps(m[1]), m2 = _mm_set1_ps(m[2]);
    const __m128 m4 = _mm_set1_ps(m[4]), m5 = _mm_set1_ps(m[5]), m6 = _mm_set1_ps(m[6]);
    const __m128 m8 = _mm_set1_ps(m[8]), m9 = _mm_set1_ps(m[9]), m10 = _mm_set1_ps(m[10]);
    const __m128 m12 = _mm_set1_ps(m[12]), m13 = _mm_set1_ps(m[13]), m14 = _mm_set1_ps(m[14]);
    const __m128 lo[3] = {_mm_set1_ps(boxMin.x), _mm_set1_ps(boxMin.y), _mm_set1_ps(boxMin.z)};
    const __m128 hi[3] = {_mm_set1_ps(boxMax.x), _mm_set1_ps(boxMax.y), _mm_set1_ps(boxMax.z)};
    const __m128 zero = _mm_setzero_ps();
    for (size_t j = 0; j < v.count; j += 4) {
        const __m128 x = _mm_loadu_ps(&v.x[j]);
        const __m128 y = _mm_loadu_ps(&v.y[j]);
        const __m128 z = _mm_loadu_ps(&v.z[j]);
        const __m128 radius = _mm_loadu_ps(&v.radius[j]);
        const __m128 c[3] = {_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m0), _mm_mul_ps(y, m4)),
                                                   _mm_mul_ps(z, m8)),
                                        m12),
                             _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m1), _mm_mul_ps(y, m5)),
                                                   _mm_mul_ps(z, m9)),
                                        m13),
                             _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m2), _mm_mul_ps(y, m6)),
                                                   _mm_mul_ps(z, m10)),
                                        m14)};
        const __m128 rx = _mm_mul_ps(radius, m8);
        const __m128 ry = _mm_mul_ps(radius, m9);
        const __m128 rz = _mm_mul_ps(radius, m10);
        const __m128 r = _mm_sqrt_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz)));
        __m128 s = zero;
        for (int a = 0; a < 3; ++a) {
            const __m128 below = _mm_max_ps(_mm_sub_ps(lo[a], c[a]), zero);
            const __m128 above = _mm_max_ps(_mm_sub_ps(c[a], hi[a]), zero);
            s = _mm_add_ps(s, _mm_mul_ps(below, below));
            s = _mm_add_ps(s, _mm_mul_ps(above, above));
        }
        int touching = _mm_movemask_ps(_mm_cmple_ps(s, _mm_mul_ps(r, r)));
        // Padding lanes lie past the last light.
        for (size_t k = j; touching != 0 && k < v.count; ++k, touching >>= 1)
            if (touching & 1)
                offer(k);
    }
#else
    for (size_t j = 0; j < v.count; ++j)
        if (sphereTouchesOrderedLocalBox(toLocal, boxMin, boxMax, {v.x[j], v.y[j], v.z[j]},
                                         v.radius[j]))
            offer(j);
#endif
}

void SceneVisibility::clearAssignments() {
    for (SceneNode* node : nodes)
        std::vector<LightAnimator*>().swap(node->lights);
    for (LightAnimator* light : lights)
        std::vector<SceneNode*>().swap(light->litNodes);
}

} // namespace KAZ
