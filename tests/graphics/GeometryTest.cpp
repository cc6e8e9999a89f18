/*
 * Exercises vertex streams, index storage, primitive counting and stream maps without a graphics
 * card. Objects come from a recording device that logs calls as text, so a test can check what
 * reached the device and in which order. Vertex and index counts can be set once per object, which
 * is why tests that need another count start from a fresh renderable. Tests clear the log after
 * setup when they compare the whole list of calls.
 */
#include "core/Exception.h"
#include "graphics/RenderSystem.h"
#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"
#include "graphics/VertexBuffer.h"
#include "support/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KAZ {
namespace {

using test::RecordingModule;

const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kNormal{SemanticNormal, 0, ElementFloat3};
const VertexElement kTexCoord{SemanticTexCoord, 0, ElementFloat2};
const VertexElement kTangent{SemanticTangent, 0, ElementFloat4};
const VertexElement kColor{SemanticColor, 0, ElementColor};

class GeometryTest : public ::testing::Test {
protected:
    // The caller owns the result. As a local in a test body it is destroyed before the fixture's
    // module member, so the device outlives the objects made from it.
    std::unique_ptr<Renderable> renderable(int dynamic = 0) {
        return std::unique_ptr<Renderable>(module.device().CreateRenderable(dynamic));
    }
    RecordingModule module;
};

TEST(VertexElementTest, SizesFollowTheTypeTable) {
    // The position in this array is the numeric value of the element type: value 2, three floats,
    // takes 12 bytes and value 3, four floats, takes 16.
    const int32_t sizes[] = {4, 8, 12, 16, 4, 4, 8};
    for (int32_t type = 0; type < 7; ++type)
        EXPECT_EQ(ElementTypeSize(static_cast<VertexElementType>(type)), sizes[type]);
    // Values on either side of the table must give 0 instead of reading outside it.
    EXPECT_EQ(ElementTypeSize(static_cast<VertexElementType>(7)), 0);
    EXPECT_EQ(ElementTypeSize(static_cast<VertexElementType>(-1)), 0);
}

TEST_F(GeometryTest, VertexCountIsSetOnceAndAllocatesEveryStream) {
    auto r = renderable();
    VertexBufferArray& array = r->vertexBuffers;
    // Both streams exist before the count is known, so SetVertexCount has to go back and allocate
    // them.
    array.AddElement(kPosition);
    array.AddElement(kTexCoord);
    array.SetVertexCount(0); // 0 leaves the count unset
    array.SetVertexCount(4);
    for (const auto& stream : array.GetStreams()) {
        EXPECT_EQ(stream->GetCount(), 4u);
        EXPECT_NE(stream->GetData(), nullptr);
    }
    EXPECT_EQ(array.FindElement(kTexCoord)->GetStride(), 8u);
    try {
        // The same count is passed again on purpose: a second call throws even when the number
        // would not change.
        array.SetVertexCount(4);
        ADD_FAILURE() << "resized";
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, "KAZ Graphics (VertexBufferArray)");
        EXPECT_EQ(e.error, "Cannot resize vertex buffer");
        EXPECT_EQ(e.description, "It's not possible to change the number of vertices in a vertex "
                                 "buffer Array.");
    }
}

TEST_F(GeometryTest, AddElementAllocatesLateStreamsAndSkipsDuplicates) {
    auto r = renderable();
    VertexBufferArray& array = r->vertexBuffers;
    // Here the count comes first, so AddElement itself must allocate room for 6 vertices in a
    // stream added later.
    array.SetVertexCount(6);
    array.AddElement(kNormal);
    array.AddElement(kNormal);
    array.AddElement(kColor);
    ASSERT_EQ(array.GetStreams().size(), 2u);
    EXPECT_EQ(array.GetStreams()[0]->GetElement(), kNormal); // insertion order
    EXPECT_EQ(array.GetStreams()[1]->GetElement(), kColor);
    EXPECT_EQ(array.FindElement(kNormal)->GetCount(), 6u);
    EXPECT_EQ(array.FindElement(kColor)->GetStride(), 4u);
    // Two creations for three AddElement calls show that the duplicate is refused before a buffer
    // is requested for it.
    EXPECT_EQ(module.log().count("CreateVertexBuffer()"), 2u);

    // The three fields must all match.
    EXPECT_EQ(array.FindElement({SemanticTexCoord, 1, ElementFloat2}), nullptr);
    // With a texture coordinate stream present, a lookup that differs only in semantic index or
    // only in type must still miss.
    array.AddElement(kTexCoord);
    EXPECT_EQ(array.FindElement({SemanticTexCoord, 1, ElementFloat2}), nullptr);
    EXPECT_EQ(array.FindElement({SemanticTexCoord, 0, ElementFloat3}), nullptr);
    EXPECT_NE(array.FindElement(kTexCoord), nullptr);

    array.DestroyElements();
    EXPECT_TRUE(array.GetStreams().empty());
    EXPECT_EQ(array.FindElement(kNormal), nullptr);
}

TEST(VertexBufferArrayTest, AddElementWithoutADeviceDoesNothing) {
    // The array below is built on its own and is handed no device, so clearing the render system
    // leaves AddElement nowhere to get a buffer from.
    RenderSystem::Reset();
    VertexBufferArray array;
    array.AddElement(kPosition);
    EXPECT_TRUE(array.GetStreams().empty());
}

TEST_F(GeometryTest, IndexCountIsSetOnce) {
    auto r = renderable();
    r->SetIndexCount(0);
    r->SetIndexCount(3);
    ASSERT_NE(r->GetIndices(), nullptr);
    // Index 2 is the last valid slot for a count of 3.
    r->GetIndices()[2] = 7;
    try {
        r->SetIndexCount(6);
        ADD_FAILURE() << "resized";
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, "KAZ Graphics (Renderable)");
        EXPECT_EQ(e.error, "Cannot resize index buffer");
    }
    EXPECT_EQ(r->GetIndexCount(), 3u);
}

TEST_F(GeometryTest, PrimitiveCountAndDrawLimits) {
    struct Case {
        PrimitiveType type;
        uint32_t indices;
        // -1 draws everything, a limit of zero or more caps the count, and other negative limits
        // draw nothing.
        int32_t limit;
        int32_t primitives; // PrimitiveCount
        int32_t drawn;      // what Draw hands to Render
    };
    // Lists divide and drop the remainder, so 7 indices make 2 triangles. A line strip gives n -
    // 1, triangle strips and fans give n - 2, and point lists and unknown types give 0. The count
    // itself may go negative, as with -2 for an empty strip, but Draw raises that to 0.
    const Case cases[] = {
        {PrimitiveTriangleList, 7, -1, 2, 2},
        {PrimitiveTriangleList, 12, 100, 4, 4},
        {PrimitiveTriangleList, 12, 3, 4, 3},
        {PrimitiveTriangleList, 12, -5, 4, 0},
        {PrimitiveTriangleList, 12, 0, 4, 0},
        {PrimitiveLineList, 5, -1, 2, 2},
        {PrimitiveLineStrip, 1, -1, 0, 0},
        {PrimitiveLineStrip, 4, -1, 3, 3},
        {PrimitiveTriangleStrip, 0, -1, -2, 0},
        {PrimitiveTriangleStrip, 1, 10, -1, 0}, // never a negative draw
        {PrimitiveTriangleFan, 6, -1, 4, 4},
        {PrimitivePointList, 9, -1, 0, 0},
        {static_cast<PrimitiveType>(17), 9, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.indices) + " " +
                     std::to_string(c.limit));
        auto r = renderable();
        r->primitiveType = c.type;
        // For the case with 0 indices this call leaves the count unset, and the fresh renderable
        // still reports 0 indices.
        r->SetIndexCount(c.indices);
        EXPECT_EQ(r->PrimitiveCount(), c.primitives);
        std::unique_ptr<StreamMap> map(module.device().CreateStreamMap());
        map->AddElement(kPosition);
        module.log().clear();
        r->Draw(map.get(), c.limit);
        // The comparison covers the whole log, so Render must be called exactly once, even when
        // there are 0 primitives to draw.
        EXPECT_EQ(module.log().calls, std::vector<std::string>{"Renderable::Render(1," +
                                                               std::to_string(c.drawn) + ")"});
    }
}

TEST_F(GeometryTest, BuildBuildsEveryStreamThenTheIndicesAndRebuildsOnRequest) {
    auto r = renderable(1);
    EXPECT_EQ(r->GetDynamic(), 1);
    EXPECT_EQ(r->primitiveType, PrimitiveTriangleList);
    r->SetIndexCount(3);
    r->vertexBuffers.SetVertexCount(3);
    r->vertexBuffers.AddElement(kPosition);
    r->vertexBuffers.AddElement(kTangent);
    module.log().clear();
    r->Build();
    // The stream entries hold semantic, semantic index, type and vertex count: the tangent is
    // semantic 6, index 0, type 3, with 3 vertices. Streams appear in the order they were added.
    const std::vector<std::string> once = {
        "VertexBuffer::Build(0,0,2,3)", "VertexBuffer::Build(6,0,3,3)", "Renderable::Build(3,3)"};
    EXPECT_EQ(module.log().calls, once);
    // Build keeps no "already built" state: the second call repeats all three steps, which makes 6
    // entries.
    r->Build();
    EXPECT_EQ(module.log().calls.size(), 6u);
}

TEST_F(GeometryTest, StreamMapHoldsSixteenElementsDuplicatesIncluded) {
    std::unique_ptr<StreamMap> map(module.device().CreateStreamMap());
    EXPECT_EQ(map->GetElementCount(), 0);
    // A slot that was not filled yet, even the last one, reads as a one-float position with index
    // 0.
    EXPECT_EQ(map->GetElement(15), (VertexElement{SemanticPosition, 0, ElementFloat1}));
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(map->AddElement(i == 1 ? kPosition
                                           : VertexElement{kTexCoord.semantic, i, kTexCoord.type}));
    // The seventeenth element is refused through the return value, not an exception, and the
    // sixteen stored ones stay as they were.
    EXPECT_FALSE(map->AddElement(kNormal));
    EXPECT_EQ(map->GetElementCount(), 16);
    EXPECT_EQ(map->GetElement(0), kTexCoord);
    EXPECT_EQ(map->GetElement(1), kPosition);
    EXPECT_EQ(map->GetElement(15).semanticIndex, 15);
    map->Build();
    EXPECT_EQ(module.log().calls.back(), "StreamMap::Build(16)");
}

TEST(VertexBufferTest, DefaultElementIsAFloat3PositionAndAllocateUsesTheElementSize) {
    struct PlainBuffer : VertexBuffer {
        using VertexBuffer::VertexBuffer;
        // The empty override makes the buffer usable without a device, so only the storage in
        // system memory is tested.
        void Build(Renderable*) override {}
    };
    PlainBuffer defaulted;
    EXPECT_EQ(defaulted.GetElement(), kPosition);
    defaulted.Allocate(10);
    EXPECT_EQ(defaulted.GetCount(), 10u);
    EXPECT_EQ(defaulted.GetStride(), 12u);

    PlainBuffer color(kColor);
    color.Allocate(2);
    EXPECT_EQ(color.GetStride(), 4u);
    // Type 9 lies outside the size table, so its size of 0 becomes a stride of 0 and Allocate
    // still returns normally.
    PlainBuffer unknown({SemanticFog, 0, static_cast<VertexElementType>(9)});
    unknown.Allocate(5);
    EXPECT_EQ(unknown.GetStride(), 0u);
}

} // namespace
} // namespace KAZ
