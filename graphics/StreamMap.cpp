/*
 * Appends vertex elements to a fixed array, leaving it unchanged once it is full.
 */
#include "graphics/StreamMap.h"

namespace KAZ {

StreamMap::~StreamMap() = default;

bool StreamMap::AddElement(const VertexElement& element) {
    if (elementCount >= MaxElements)
        return false;
    elements[elementCount++] = element;
    return true;
}

} // namespace KAZ
