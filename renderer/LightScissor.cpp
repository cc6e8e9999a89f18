#include "renderer/LightScissor.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

namespace {

// Tightens [minBound, maxBound] on one screen axis, from the light's coordinate `l` on that
// axis, its depth `lz`, the radius and the tangent of the half-angle of that axis.
void axisBounds(float l, float lz, float r, float tangent, float& minBound, float& maxBound) {
    const float d = l * l + lz * lz;
    const float b = -l * r / d;
    const float c = r * r - lz * lz;
    const float disc = b * b - c / d;
    if (!(disc > 0.0f))
        return;
    const float s = std::sqrt(disc);
    const float n[2] = {s - b, -b - s};
    float bound[2];
    float p[2];
    for (int i = 0; i < 2; ++i) {
        const float nz = (r - n[i] * l) / lz;
        bound[i] = 0.5f * (1.0f - nz / (n[i] * tangent));
        const float pz = (d - r * r) / (lz - (nz / n[i]) * l);
        p[i] = -pz * nz / n[i];
    }
    if (p[0] > l)
        maxBound = bound[1];
    if (p[0] < l)
        minBound = bound[1];
    if (p[1] > l && bound[1] < maxBound)
        maxBound = bound[0];
    if (p[1] < l && bound[1] > minBound)
        minBound = bound[0];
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
    // At depth 0 the bounds divide by zero: the light keeps the whole screen.
    if (l.z != 0.0f) {
        axisBounds(l.x, l.z, radius, tangentX, minX, maxX);
        axisBounds(l.y, l.z, radius, tangent, minY, maxY);
    }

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
