#pragma once

#include <cmath>

#include "core/Math.h"
#include "core/Simd.h"

namespace KAZ {

// The matrix that takes world space into a node's local space for sphere tests: the inverse of
// `world`, or `world` itself when it cannot be inverted.
inline Matrix4 sphereTestMatrix(const Matrix4& world) {
    Matrix4 inverse = world;
    inverse.invert();
    return inverse;
}

// Whether a world-space sphere touches a local-space box, given the node's sphere-test matrix.
// The sphere's centre is carried into local space as a point, its radius as the vector
// (0, 0, radius) without translation.
inline bool sphereTouchesLocalBox(const Matrix4& toLocal, const Vector3& boxMin,
                                  const Vector3& boxMax, const Vector3& centre, float radius) {
    const float* m = toLocal.m;
    const float c[3] = {centre.x * m[0] + centre.y * m[4] + centre.z * m[8] + m[12],
                        centre.x * m[1] + centre.y * m[5] + centre.z * m[9] + m[13],
                        centre.x * m[2] + centre.y * m[6] + centre.z * m[10] + m[14]};
    const float rx = radius * m[8];
    const float ry = radius * m[9];
    const float rz = radius * m[10];
    const float r = std::sqrt(rx * rx + ry * ry + rz * rz);
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    float s = 0.0f;
    for (int a = 0; a < 3; ++a) {
        if (c[a] < lo[a])
            s += (c[a] - lo[a]) * (c[a] - lo[a]);
        else if (c[a] > hi[a])
            s += (c[a] - hi[a]) * (c[a] - hi[a]);
    }
    return s <= r * r;
}

// max(x, 0), with 0 for NaN; one instruction where the compiler would otherwise branch.
inline float positivePart(float x) {
#if KAZ_SSE
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()));
#else
    return x > 0.0f ? x : 0.0f;
#endif
}

// The same test without branches on the axis comparisons, for boxes whose minimum is not above
// their maximum on any axis (as every loaded box is). The result is bit for bit that of
// sphereTouchesLocalBox: at most one of the two distances per axis is positive, and adding the
// zero of the other leaves the sum unchanged.
inline bool sphereTouchesOrderedLocalBox(const Matrix4& toLocal, const Vector3& boxMin,
                                         const Vector3& boxMax, const Vector3& centre,
                                         float radius) {
    const float* m = toLocal.m;
    const float c[3] = {centre.x * m[0] + centre.y * m[4] + centre.z * m[8] + m[12],
                        centre.x * m[1] + centre.y * m[5] + centre.z * m[9] + m[13],
                        centre.x * m[2] + centre.y * m[6] + centre.z * m[10] + m[14]};
    const float rx = radius * m[8];
    const float ry = radius * m[9];
    const float rz = radius * m[10];
    const float r = std::sqrt(rx * rx + ry * ry + rz * rz);
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    float s = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float below = lo[a] - c[a];
        const float above = c[a] - hi[a];
        const float b = positivePart(below); // NaN gives 0, as in the branchy form
        const float u = positivePart(above);
        s += b * b;
        s += u * u;
    }
    return s <= r * r;
}

inline bool isOrderedBox(const Vector3& boxMin, const Vector3& boxMax) {
    return boxMin.x <= boxMax.x && boxMin.y <= boxMax.y && boxMin.z <= boxMax.z;
}

// Whether a world-space sphere touches a box given in the local space of `world`.
inline bool sphereTouchesBox(const Matrix4& world, const Vector3& boxMin, const Vector3& boxMax,
                             const Vector3& centre, float radius) {
    return sphereTouchesLocalBox(sphereTestMatrix(world), boxMin, boxMax, centre, radius);
}

} // namespace KAZ
