#pragma once

#include "core/Math.h"

#include <cstdint>

namespace KAZ {

// A light sphere's bounds on screen, in pixels from the top-left corner, except that x runs
// from the right edge (the caller mirrors it: left = width - x - w).
struct LightScissorRect {
    bool valid = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The screen rectangle that the sphere (`position`, `radius`) can touch, seen through `view`
// with a vertical field of view `fieldOfView` (radians) on a `screenWidth` x `screenHeight`
// screen: the tangent planes through the eye give the bounds on each axis, a sphere around the
// eye covers the screen. Invalid when the bounds enclose no pixel.
LightScissorRect LightScissor(const Vector3& position, const Matrix4& view, float radius,
                              float fieldOfView, int32_t screenWidth, int32_t screenHeight);

} // namespace KAZ
