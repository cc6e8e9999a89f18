// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/VecMath.h"

namespace KAZ::demo {

// Implements the quaternion helpers with half-angle, product and matrix formulas, and leaves
// turning a vector to the engine's own type.
Quaternion axisAngle(const V3& axis, float angle) {
    const V3 a = normalized(axis);
    const float s = std::sin(angle * 0.5f);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
}

// The order matters: swapping the arguments applies the rotations the other way round.
Quaternion multiply(const Quaternion& b, const Quaternion& a) {
    return {b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y,
            b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
            b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w,
            b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}

// The axes must be of unit length, perpendicular and right-handed; a mirrored set has no matching
// rotation.
Quaternion fromAxes(const V3& x, const V3& y, const V3& z) {
    // Columns x, y, z form the rotation matrix; Shepperd's method picks the largest divisor.
    const float m00 = x.x, m11 = y.y, m22 = z.z;
    const float trace = m00 + m11 + m22;
    Quaternion q;
    // Here s is four times w. A positive trace keeps s above 2, so the divisions stay accurate;
    // the other branches do the same with x, y or z.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (y.x + x.y) / s, (z.x + x.z) / s, (y.z - z.y) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(y.x + x.y) / s, 0.25f * s, (z.y + y.z) / s, (z.x - x.z) / s};
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(z.x + x.z) / s, (z.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
    }
    // Removes the small length error left by rounding in the axes.
    q.normalise();
    return q;
}

V3 rotate(const Quaternion& q, const V3& v) {
    return fromEngine(q.rotate(v.engine()));
}

} // namespace KAZ::demo
