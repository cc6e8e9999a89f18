/*
 * Gives the bytes one vertex takes per element type, the stride from which vertex buffers compute
 * their allocation size.
 */
#include "graphics/VertexElement.h"

namespace KAZ {

int32_t ElementTypeSize(VertexElementType type) {
    switch (type) {
    case ElementFloat1:
    case ElementColor:
    case ElementShort2:
        return 4;
    case ElementFloat2:
    case ElementShort4:
        return 8;
    case ElementFloat3:
        return 12;
    case ElementFloat4:
        return 16;
    default:
        return 0;
    }
}

} // namespace KAZ
