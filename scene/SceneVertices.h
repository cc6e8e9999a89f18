#pragma once

#include <cstdint>
#include <string>

#include "core/Math.h"

namespace KAZ {

// One vertex of a scene file: position and normal (three floats each), texture coordinate
// (two floats), tangent (four floats).
inline constexpr uint32_t kSceneVertexBytes = 48;

// Element k of a stream lives at data + k x stride.
struct VertexStreamTarget {
    uint8_t* data = nullptr;
    uint32_t stride = 0;
};

// The five streams a scene mesh fills.
struct SceneVertexStreams {
    VertexStreamTarget position, normal, texCoord, tangent, colour;
};

// Copies `count` interleaved file vertices into the streams: the position, the normal, the
// texture coordinate as (u, -v), the tangent's four floats, and the bits of -1.0f as the colour,
// each element at k x its stream's stride (bytes between elements are left alone). With at least
// one vertex, sets the box around the positions (a coordinate that is not below the maximum
// replaces it). Throws KAZ::Exception naming `fileName` when a stream's stride is smaller than
// its element, before writing anything.
void copySceneVertices(const uint8_t* src, uint32_t count, const SceneVertexStreams& streams,
                       const std::string& fileName, Vector3& boxMin, Vector3& boxMax);

} // namespace KAZ
