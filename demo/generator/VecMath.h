// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cmath>

#include "core/Math.h"

namespace KAZ::demo {

// Small value vector for building content; the engine's Vector3 is a plain record.
struct V3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    V3() = default;
    constexpr V3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator-() const { return {-x, -y, -z}; }
    V3 operator*(float s) const { return {x * s, y * s, z * s}; }
    V3& operator+=(const V3& o) { return *this = *this + o; }
    Vector3 engine() const { return {x, y, z}; }
};

inline V3 operator*(float s, const V3& v) {
    return v * s;
}
inline float dot(const V3& a, const V3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const V3& v) {
    return std::sqrt(dot(v, v));
}
inline V3 normalized(const V3& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}
inline V3 lerp(const V3& a, const V3& b, float t) {
    return a + (b - a) * t;
}
inline V3 fromEngine(const Vector3& v) {
    return {v.x, v.y, v.z};
}

constexpr float kPi = 3.14159265358979f;

// Rotation of `angle` radians about `axis` (right-handed).
Quaternion axisAngle(const V3& axis, float angle);
// a then b: (b * a).rotate(v) == b.rotate(a.rotate(v)).
Quaternion multiply(const Quaternion& b, const Quaternion& a);
// The rotation whose local axes map to the given orthonormal world axes.
Quaternion fromAxes(const V3& xAxis, const V3& yAxis, const V3& zAxis);
V3 rotate(const Quaternion& q, const V3& v);

} // namespace KAZ::demo
