#include "renderer/LightScissor.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

namespace {

// Tightens [minBound, maxBound] on one screen axis. `l` is the sphere centre's view-space
// coordinate on that axis, `lz` its depth (the eye looks down -z), `tangent` the tangent of the
// half-angle of the axis. Bounds are fractions 0.5 x (1 + l / (lz x tangent)) of a direction
// (l, lz), which the caller maps to pixels.
//
// The planes through the eye that touch the sphere are found as directions in the (l, z)
// plane: the centre's direction from the forward axis, plus and minus the half-angle the sphere
// subtends. A bound is taken only from a direction in front of the eye (its tangent point lies
// in front); a side whose tangent direction lies behind the eye reaches the screen's edge. The
// eye inside the sphere's outline on this axis leaves the axis whole.
void axisBounds(float l, float lz, float r, float tangent, float& minBound, float& maxBound) {
    const float distance = std::sqrt(l * l + lz * lz);
    if (!(distance > r))
        return;
    const float halfPi = std::acos(-1.0f) / 2.0f;
    const float centre = std::atan2(l, -lz); // 0 straight ahead, +pi/2 toward +l
    const float spread = std::asin(r / distance);
    const float low = centre - spread;
    const float high = centre + spread;
    // The centre's direction lies in (-pi, pi] and the sphere spans less than pi about it, so
    // the touching directions in front of the eye, (-pi/2, pi/2), form one interval; none when
    // the sphere lies wholly behind the eye plane (the bounds then enclose nothing).
    if (high <= -halfPi || low >= halfPi) {
        minBound = 1.0f;
        maxBound = 0.0f;
        return;
    }
    // The fraction falls as the direction turns toward +l.
    auto fraction = [&](float angle) { return 0.5f * (1.0f - std::tan(angle) / tangent); };
    if (low > -halfPi)
        maxBound = fraction(low);
    if (high < halfPi)
        minBound = fraction(high);
}

// Truncation toward zero that cannot overflow: fractions far outside the screen give the
// nearest representable column instead of an undefined conversion.
int32_t truncate(float value) {
    if (!(value > -2147483520.0f))
        return value != value ? 0 : INT32_MIN;
    if (value > 2147483520.0f)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

} // namespace

LightScissorRect LightScissor(const Vector3& position, const Matrix4& view, float radius,
                              float fieldOfView, int32_t screenWidth, int32_t screenHeight) {
    const Vector3 l = view.transformPoint(position);
    const float w = static_cast<float>(screenWidth);
    const float h = static_cast<float>(screenHeight);
    const float tangent = std::tan(fieldOfView / 2.0f);
    const float tangentX = (w / h) * tangent;

    float minX = 0.0f, maxX = 1.0f, minY = 0.0f, maxY = 1.0f;
    axisBounds(l.x, l.z, radius, tangentX, minX, maxX);
    axisBounds(l.y, l.z, radius, tangent, minY, maxY);

    LightScissorRect rect;
    const int32_t xMin = truncate(w * minX), xMax = truncate(w * maxX);
    const int32_t yMin = truncate(h * minY), yMax = truncate(h * maxY);
    if (xMax <= xMin || yMax <= yMin)
        return rect;
    rect.x = std::clamp(xMin, 0, screenWidth - 1);
    rect.y = std::clamp(yMin, 0, screenHeight - 1);
    rect.width = std::min(xMax - rect.x, screenWidth - rect.x);
    rect.height = std::min(yMax - rect.y, screenHeight - rect.y);
    rect.valid = rect.width > 0 && rect.height > 0;
    return rect;
}

} // namespace KAZ
