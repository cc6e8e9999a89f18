/*
 * Gives the six kinds of primitive explicit, consecutive 32-bit codes starting from zero.
 */
#pragma once

#include <cstdint>

namespace KAZ {

enum PrimitiveType : int32_t {
    PrimitivePointList = 0,
    PrimitiveLineList = 1,
    PrimitiveLineStrip = 2,
    PrimitiveTriangleList = 3,
    PrimitiveTriangleStrip = 4,
    PrimitiveTriangleFan = 5,
};

} // namespace KAZ
