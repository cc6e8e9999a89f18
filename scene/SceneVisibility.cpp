/*
 * Decides once per frame which nodes and lights the camera sees and which lights fall on which
 * node. cullNodesAndLights comes first: it stores the world matrices, visibility flags and light
 * importances that the assignment uses. assignLights copies the visible lights into padded arrays,
 * and with shaders offerLights tests them in groups of eight against a node's box before
 * SceneNode::addLight applies the limit. Accepted pairs are entered in both the node's and the
 * light's list; clearAssignments must empty these before the next assignment, because assignLights
 * does not.
 */
#include "scene/SceneVisibility.h"

#include <algorithm>
#include <bit>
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

#if KAZ_SSE
// Set bits of a byte (std::popcount becomes a library call on processors without an
// instruction for it).
size_t countBits(unsigned byte) {
    // Sums neighbouring bits, then pairs, then nibbles: 0xB7 becomes 0x66, then 0x33, then 6. The
    // masks cover eight bits, so the argument must not exceed 0xFF.
    byte = byte - ((byte >> 1) & 0x55u);
    byte = (byte & 0x33u) + ((byte >> 2) & 0x33u);
    return (byte + (byte >> 4)) & 0x0Fu;
}

// The sphere test for an ordered box on several lights at once, each lane doing exactly the
// operations of sphereTouchesOrderedLocalBox in its order, so the results match it bit for bit.
// Bit k of the result: light j + k touches.
struct LightArrays {
    const float* x;
    const float* y;
    const float* z;
    const float* radius;
};

// Tests lights j to j + 7 and reads eight floats from each array, so the arrays must be padded
// that far. The target attribute enables AVX for this function alone; call it only when the
// processor supports it.
__attribute__((target("avx"))) unsigned touchingAvx(const Matrix4& toLocal, const Vector3& boxMin,
                                                    const Vector3& boxMax,
                                                    const LightArrays& lights, size_t j) {
    const float* m = toLocal.m;
    const __m256 x = _mm256_loadu_ps(lights.x + j);
    const __m256 y = _mm256_loadu_ps(lights.y + j);
    const __m256 z = _mm256_loadu_ps(lights.z + j);
    const __m256 radius = _mm256_loadu_ps(lights.radius + j);
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    const __m256 zero = _mm256_setzero_ps();
    __m256 s = zero;
    for (int a = 0; a < 3; ++a) {
        const __m256 c =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(m[a])),
                                                      _mm256_mul_ps(y, _mm256_set1_ps(m[4 + a]))),
                                        _mm256_mul_ps(z, _mm256_set1_ps(m[8 + a]))),
                          _mm256_set1_ps(m[12 + a]));
        // The maximum returns its second operand when either one is NaN, so zero has to stay
        // second: a NaN distance then counts as 0, as in positivePart.
        const __m256 below = _mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(lo[a]), c), zero);
        const __m256 above = _mm256_max_ps(_mm256_sub_ps(c, _mm256_set1_ps(hi[a])), zero);
        s = _mm256_add_ps(s, _mm256_mul_ps(below, below));
        s = _mm256_add_ps(s, _mm256_mul_ps(above, above));
    }
    const __m256 rx = _mm256_mul_ps(radius, _mm256_set1_ps(m[8]));
    const __m256 ry = _mm256_mul_ps(radius, _mm256_set1_ps(m[9]));
    const __m256 rz = _mm256_mul_ps(radius, _mm256_set1_ps(m[10]));
    const __m256 r = _mm256_sqrt_ps(_mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(rx, rx), _mm256_mul_ps(ry, ry)), _mm256_mul_ps(rz, rz)));
    // False for NaN and true for equality, like the scalar comparison. With an identity matrix, a
    // box from 0 to 1 and a light at (3, 0, 0) of radius 2, both sides are 4 and the light
    // touches.
    return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(s, _mm256_mul_ps(r, r), _CMP_LE_OQ)));
}

// Four-lane twin of touchingAvx for lights j to j + 3, with results in bits 0 to 3. A change to
// the arithmetic has to be made in both and in the scalar test.
unsigned touchingSse(const Matrix4& toLocal, const Vector3& boxMin, const Vector3& boxMax,
                     const LightArrays& lights, size_t j) {
    const float* m = toLocal.m;
    const __m128 x = _mm_loadu_ps(lights.x + j);
    const __m128 y = _mm_loadu_ps(lights.y + j);
    const __m128 z = _mm_loadu_ps(lights.z + j);
    const __m128 radius = _mm_loadu_ps(lights.radius + j);
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    const __m128 zero = _mm_setzero_ps();
    __m128 s = zero;
    for (int a = 0; a < 3; ++a) {
        const __m128 c = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(m[a])),
                                                          _mm_mul_ps(y, _mm_set1_ps(m[4 + a]))),
                                               _mm_mul_ps(z, _mm_set1_ps(m[8 + a]))),
                                    _mm_set1_ps(m[12 + a]));
        const __m128 below = _mm_max_ps(_mm_sub_ps(_mm_set1_ps(lo[a]), c), zero);
        const __m128 above = _mm_max_ps(_mm_sub_ps(c, _mm_set1_ps(hi[a])), zero);
        s = _mm_add_ps(s, _mm_mul_ps(below, below));
        s = _mm_add_ps(s, _mm_mul_ps(above, above));
    }
    const __m128 rx = _mm_mul_ps(radius, _mm_set1_ps(m[8]));
    const __m128 ry = _mm_mul_ps(radius, _mm_set1_ps(m[9]));
    const __m128 rz = _mm_mul_ps(radius, _mm_set1_ps(m[10]));
    const __m128 r = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz)));
    return unsigned(_mm_movemask_ps(_mm_cmple_ps(s, _mm_mul_ps(r, r))));
}
#endif

} // namespace

void SceneVisibility::addNode(SceneNode* node) {
    if (!node->material)
        return;
    nodes.push_back(node);
    // The matrices of the last culling stay one per node, in the order of the nodes.
    if (worldsValid) {
        placements.push_back(&node->transform);
        worlds.push_back(node->transform.toWorldMatrix());
    }
}

void SceneVisibility::removeNode(SceneNode* node) {
    auto it = std::find(nodes.begin(), nodes.end(), node);
    if (it == nodes.end())
        return;
    // The index is taken before erase invalidates the iterator. Removing B from A, B, C deletes
    // entry 1 everywhere, so C still finds its own matrix, now at index 1.
    const auto index = it - nodes.begin();
    nodes.erase(it);
    if (worldsValid) {
        placements.erase(placements.begin() + index);
        worlds.erase(worlds.begin() + index);
    }
}

Matrix4 SceneVisibility::worldOf(size_t index) const {
    return worldsValid ? worlds[index] : nodes[index]->transform.toWorldMatrix();
}

void SceneVisibility::addLight(LightAnimator* light) {
    lights.push_back(light);
}

void SceneVisibility::removeLight(LightAnimator* light) {
    eraseFirst(lights, light);
}

void SceneVisibility::cullNodesAndLights(Camera& camera) {
    camera.UpdateFrustum();
    // Every node's world matrix, disabled ones too, so every entry is current.
    placements.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        placements[i] = &nodes[i]->transform;
    worlds.resize(nodes.size());
    toWorldMatrices(placements.data(), placements.size(), worlds.data());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SceneNode* node = nodes[i];
        const Matrix4& world = worlds[i];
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
        // Brighter, larger and nearer lights rank higher: colour (1, 1, 1), radius 10 and distance
        // 5 give 3 x 10 / 5 = 6.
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
    // Clearing keeps each vector's capacity, so later frames can reuse the storage. Index j means
    // the same light in every array.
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
    // Rounds up to a multiple of eight, so 11 lights give 16 slots. A padding slot is a sphere of
    // radius 0 at the world origin, which can still test as touching, so markTouchingLights masks
    // it out.
    const size_t padded = (v.count + 7) & ~size_t(7);
    v.x.resize(padded, 0.0f);
    v.y.resize(padded, 0.0f);
    v.z.resize(padded, 0.0f);
    v.radius.resize(padded, 0.0f);
    v.touching.resize(padded / 8);
    v.wide = simd::useAvx();

    for (size_t i = 0; i < nodes.size(); ++i) {
        SceneNode* node = nodes[i];
        if (!node->visible)
            continue;
        // Without shaders no box test is made: every visible light is offered, and only the limit
        // and the importances decide.
        if (!useShaders) {
            for (size_t j = 0; j < v.count; ++j)
                if (node->addLight(v.lights[j], maxLightsPerObject))
                    v.lights[j]->litNodes.push_back(node);
            continue;
        }
        offerLights(node, worldOf(i), maxLightsPerObject);
    }
}

// Turns the touching bits into addLight calls. A limit of -1 becomes 4294967295 as unsigned, so
// the reservation is then just the touching count.
void SceneVisibility::offerLights(SceneNode* node, const Matrix4& world,
                                  int32_t maxLightsPerObject) {
    VisibleLights& v = visible;
    const size_t touching = markTouchingLights(sphereTestMatrix(world), node->boxMin, node->boxMax);
    if (touching == 0)
        return;
    // At most this many offers are taken, so the node's list is allocated once.
    node->lights.reserve(std::min<size_t>(touching, static_cast<uint32_t>(maxLightsPerObject)));
    // Clearing the lowest set bit each round visits the lights in list order, which matters
    // because addLight breaks ties by position. Bits 0b10100 in group 1 give lights 10 and 12.
    for (size_t group = 0; group < v.touching.size(); ++group)
        for (unsigned bits = v.touching[group]; bits != 0; bits &= bits - 1) {
            LightAnimator* light = v.lights[group * 8 + size_t(std::countr_zero(bits))];
            if (node->addLight(light, maxLightsPerObject))
                light->litNodes.push_back(node);
        }
}

size_t SceneVisibility::markTouchingLights(const Matrix4& toLocal, const Vector3& boxMin,
                                           const Vector3& boxMax) {
    VisibleLights& v = visible;
    size_t count = 0;
    // Only sets bits, so the bytes must be zeroed beforehand. Light 11 is bit 3 of byte 1.
    auto mark = [&](size_t j) {
        v.touching[j / 8] |= uint8_t(1u << (j % 8));
        ++count;
    };
    // With minimum 2, maximum 0 and centre 1, the ordered test would add 1 twice where the
    // branching one adds it once. Reversed boxes, and those with NaN bounds, therefore take the
    // scalar path.
    if (!isOrderedBox(boxMin, boxMax)) {
        std::fill(v.touching.begin(), v.touching.end(), uint8_t(0));
        for (size_t j = 0; j < v.count; ++j)
            if (sphereTouchesLocalBox(toLocal, boxMin, boxMax, {v.x[j], v.y[j], v.z[j]},
                                      v.radius[j]))
                mark(j);
        return count;
    }
#if KAZ_SSE
    const LightArrays lights{v.x.data(), v.y.data(), v.z.data(), v.radius.data()};
    for (size_t group = 0; group < v.touching.size(); ++group) {
        const size_t j = group * 8;
        // The shift binds before the or, so the second SSE half lands in bits 4 to 7. With 11
        // lights, the mask for group 1 is (1 << 3) - 1 = 7 and keeps lights 8 to 10.
        unsigned bits = v.wide ? touchingAvx(toLocal, boxMin, boxMax, lights, j)
                               : touchingSse(toLocal, boxMin, boxMax, lights, j) |
                                     touchingSse(toLocal, boxMin, boxMax, lights, j + 4) << 4;
        // Padding lanes lie past the last light.
        if (j + 8 > v.count)
            bits &= (1u << (v.count - j)) - 1u;
        v.touching[group] = uint8_t(bits);
        count += countBits(bits);
    }
#else
    std::fill(v.touching.begin(), v.touching.end(), uint8_t(0));
    for (size_t j = 0; j < v.count; ++j)
        if (sphereTouchesOrderedLocalBox(toLocal, boxMin, boxMax, {v.x[j], v.y[j], v.z[j]},
                                         v.radius[j]))
            mark(j);
#endif
    return count;
}

// Swapping with an empty vector gives up the capacity, which clear would keep. Only registered
// nodes and lights are reached, so one removed earlier keeps its list.
void SceneVisibility::clearAssignments() {
    for (SceneNode* node : nodes)
        std::vector<LightAnimator*>().swap(node->lights);
    for (LightAnimator* light : lights)
        std::vector<SceneNode*>().swap(light->litNodes);
}

} // namespace KAZ
