/*
 * Splits interleaved scene-file vertices into five vertex streams and measures their bounding box
 * in the same pass. All strides are checked before the first write, so a target that is too narrow
 * leaves every stream untouched. The vertices are then copied with memcpy, which puts no alignment
 * demand on source or targets.
 */
#include "scene/SceneVertices.h"

#include <bit>
#include <cstring>

#include "core/Exception.h"

namespace KAZ {

namespace {

// Vertex floats are copied as stored.
static_assert(std::endian::native == std::endian::little, "scene files are little-endian");

constexpr uint32_t kColourPattern = 0xBF800000u; // the bits of -1.0f

void checkStride(const VertexStreamTarget& stream, uint32_t elementBytes, const char* name,
                 const std::string& fileName) {
    if (stream.stride < elementBytes)
        throw Exception("KAZ Scene (Scene)", "Vertex stream too narrow",
                        "The " + std::string(name) + " stream for " + fileName +
                            " has a stride of " + std::to_string(stream.stride) +
                            " bytes; its element needs " + std::to_string(elementBytes) + ".");
}

// Widening k first keeps the product from wrapping at 32 bits where size_t is 64 bits wide.
uint8_t* element(const VertexStreamTarget& stream, uint32_t k) {
    return stream.data + size_t(k) * stream.stride;
}

} // namespace

void copySceneVertices(const uint8_t* src, uint32_t count, const SceneVertexStreams& streams,
                       const std::string& fileName, Vector3& boxMin, Vector3& boxMax) {
    checkStride(streams.position, 12, "position", fileName);
    checkStride(streams.normal, 12, "normal", fileName);
    checkStride(streams.texCoord, 8, "texture coordinate", fileName);
    checkStride(streams.tangent, 16, "tangent", fileName);
    checkStride(streams.colour, 4, "colour", fileName);
    // The strides are checked even for an empty mesh, but src is not read and the box keeps the
    // caller's values.
    if (count == 0)
        return;
    float lo[3], hi[3];
    std::memcpy(lo, src, 12);
    std::memcpy(hi, src, 12);
    for (uint32_t k = 0; k < count; ++k, src += kSceneVertexBytes) {
        float p[3];
        std::memcpy(p, src, 12);
        std::memcpy(element(streams.position, k), src, 12);
        std::memcpy(element(streams.normal, k), src + 12, 12);
        float uv[2];
        std::memcpy(uv, src + 24, 8);
        uv[1] = -uv[1];
        std::memcpy(element(streams.texCoord, k), uv, 8);
        std::memcpy(element(streams.tangent, k), src + 32, 16);
        std::memcpy(element(streams.colour, k), &kColourPattern, 4);
        for (int a = 0; a < 3; ++a) {
            if (p[a] < lo[a])
                lo[a] = p[a];
            // The negated test also lets the next coordinate replace a NaN maximum, which a plain
            // greater-than would keep.
            if (!(p[a] < hi[a]))
                hi[a] = p[a];
        }
    }
    boxMin = {lo[0], lo[1], lo[2]};
    boxMax = {hi[0], hi[1], hi[2]};
}

} // namespace KAZ
