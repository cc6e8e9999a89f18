/*
 * Checks how copySceneVertices splits interleaved 12-float file vertices into five separate
 * streams and computes their bounding box. Each Stream is a buffer filled with 0xCD, so a test can
 * tell written bytes from untouched ones. One test reads elements back at their strides, and the
 * other passes a stream that is too narrow and expects an exception with nothing written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Exception.h"
#include "scene/SceneVertices.h"

namespace KAZ {
namespace {

// Two file vertices: position, normal, (u, v), tangent.
const float kFileVertices[2][12] = {
    {1, -2, 3, 0, 1, 0, 0.25f, 0.75f, 1, 0, 0, -1},
    {-4, 5, 3, 0, 0, 1, 0.5f, -0.125f, 0, 1, 0, 1},
};

// target() points into bytes, so the Stream must outlive the copy and must not be resized
// meanwhile.
struct Stream {
    std::vector<uint8_t> bytes;
    uint32_t stride;
    VertexStreamTarget target() { return {bytes.data(), stride}; }
};

Stream streamOf(uint32_t stride) {
    return {std::vector<uint8_t>(2 * stride, 0xCD), stride};
}

std::vector<float> xyz(const Vector3& v) {
    return {v.x, v.y, v.z};
}

// Copies the floats out with memcpy because the buffer holds raw bytes, starting at element k's
// stride offset.
std::vector<float> floatsAt(const Stream& s, uint32_t k, size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), s.bytes.data() + k * s.stride, count * 4);
    return out;
}

TEST(SceneVertices, EachElementGoesAtItsStreamsStride) {
    struct Layout {
        uint32_t position, normal, texCoord, tangent, colour;
    };
    // Packed streams, and streams with room between their elements.
    for (const Layout& l : {Layout{12, 12, 8, 16, 4}, Layout{16, 20, 12, 24, 8}}) {
        Stream position = streamOf(l.position), normal = streamOf(l.normal),
               texCoord = streamOf(l.texCoord), tangent = streamOf(l.tangent),
               colour = streamOf(l.colour);
        Vector3 boxMin, boxMax;
        copySceneVertices(reinterpret_cast<const uint8_t*>(kFileVertices), 2,
                          {position.target(), normal.target(), texCoord.target(), tangent.target(),
                           colour.target()},
                          "mesh.f3d", boxMin, boxMax);
        SCOPED_TRACE(l.position);
        for (uint32_t k = 0; k < 2; ++k) {
            const float* v = kFileVertices[k];
            EXPECT_EQ(floatsAt(position, k, 3), (std::vector<float>{v[0], v[1], v[2]}));
            EXPECT_EQ(floatsAt(normal, k, 3), (std::vector<float>{v[3], v[4], v[5]}));
            // The second texture coordinate changes sign: 0.75 is stored as -0.75, and -0.125 as
            // 0.125.
            EXPECT_EQ(floatsAt(texCoord, k, 2), (std::vector<float>{v[6], -v[7]}));
            EXPECT_EQ(floatsAt(tangent, k, 4), (std::vector<float>{v[8], v[9], v[10], v[11]}));
            // The four colour bytes must form the float -1. Four 0xFF bytes would be a NaN, which
            // equals nothing.
            EXPECT_EQ(floatsAt(colour, k, 1), std::vector<float>{-1.0f});
        }
        // The bytes between elements are not written.
        for (const Stream* s : {&position, &normal, &texCoord, &tangent, &colour}) {
            // In the packed layout used equals the stride and the inner loop does not run. The
            // wider layout leaves 4, 8, 4, 8 and 4 bytes to check.
            const uint32_t used = s == &texCoord ? 8 : s == &tangent ? 16 : s == &colour ? 4 : 12;
            for (uint32_t k = 0; k < 2; ++k)
                for (uint32_t b = used; b < s->stride; ++b)
                    EXPECT_EQ(s->bytes[k * s->stride + b], 0xCD) << "byte " << b;
        }
        // Each axis is taken on its own, so a corner can mix both vertices: x = -4 comes from the
        // second and y = -2 from the first.
        EXPECT_EQ(xyz(boxMin), (std::vector<float>{-4, -2, 3}));
        EXPECT_EQ(xyz(boxMax), (std::vector<float>{1, 5, 3}));
    }
}

TEST(SceneVertices, AStreamNarrowerThanItsElementIsRefusedBeforeAnyWrite) {
    // Only the tangent stream is too narrow, with 12 bytes for an element of 16.
    Stream position = streamOf(12), normal = streamOf(12), texCoord = streamOf(8),
           tangent = streamOf(12), colour = streamOf(4);
    Vector3 boxMin{7, 7, 7}, boxMax{7, 7, 7};
    try {
        copySceneVertices(reinterpret_cast<const uint8_t*>(kFileVertices), 2,
                          {position.target(), normal.target(), texCoord.target(), tangent.target(),
                           colour.target()},
                          "mesh.f3d", boxMin, boxMax);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.description.find("mesh.f3d"), std::string::npos) << e.description;
        EXPECT_NE(e.description.find("tangent"), std::string::npos) << e.description;
    }
    // The position stream is wide enough, so a copy that checked each stream only on reaching it
    // would already have changed these 24 bytes.
    EXPECT_EQ(position.bytes, std::vector<uint8_t>(24, 0xCD));
    EXPECT_EQ(xyz(boxMin), (std::vector<float>{7, 7, 7}));
}

} // namespace
} // namespace KAZ
