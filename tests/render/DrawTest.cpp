/*
 * Checks how vertex streams, indices and stream maps turn into platform buffers, declarations and
 * draw calls, by comparing the recorded log. Data is filled in on the CPU side, Build uploads it
 * or creates the declaration, and Draw or Render binds streams, indices and declaration before
 * drawing. The device remembers the last renderable and declaration to skip repeated binding, so
 * several tests make sure that a reset, a failure or a destruction clears that memory. Names such
 * as vb1, ib2 and decl3 share one counter, so the expected names depend on the order in which a
 * test builds its objects.
 */
#include "RecordingModuleFixture.h"

#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"
#include "render_d3d9/D3D9Renderable.h"
#include "render_d3d9/D3D9VertexBuffer.h"

#include <cstring>

namespace KAZ::test {
namespace {

constexpr const char* kRenderable = "KAZ Direct3D 9 (Renderable)";

// Each element gets a vertex stream of its own, so its size appears in the log as the stride: 12
// bytes for the position, 8 for the texture coordinate and 4 for the colour.
const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kTexCoord{SemanticTexCoord, 0, ElementFloat2};
const VertexElement kColor{SemanticColor, 0, ElementColor};

// Starts each test with an open device and an empty log, so that the first platform object a test
// builds gets number 1.
class DrawTest : public RecordingModuleTest {
protected:
    void SetUp() override {
        RecordingModuleTest::SetUp();
        CreateDevice();
    }

    // A triangle list of `triangles` triangles over 4 vertices with the given elements.
    std::unique_ptr<Renderable> MakeRenderable(std::initializer_list<VertexElement> elements,
                                               int dynamic = 0, uint32_t triangles = 2) {
        std::unique_ptr<Renderable> r(device->CreateRenderable(dynamic));
        for (const VertexElement& e : elements)
            r->vertexBuffers.AddElement(e);
        // The count has to be set before the fill loop, which takes each stream's length from
        // GetCount().
        r->vertexBuffers.SetVertexCount(4);
        // The bytes are a running pattern, not meaningful coordinates; the tests only compare them
        // with what was uploaded.
        for (const auto& stream : r->vertexBuffers.GetStreams())
            for (uint32_t i = 0; i < stream->GetCount() * stream->GetStride(); ++i)
                stream->GetData()[i] = static_cast<uint8_t>(i);
        r->SetIndexCount(triangles * 3);
        // Two triangles give the indices 0,1,2,3,0,1, which stay within the four vertices.
        for (uint32_t i = 0; i < triangles * 3; ++i)
            r->GetIndices()[i] = i % 4;
        // It is returned unbuilt, so a test can still change its indices or primitive type before
        // the upload.
        return r;
    }

    // Elements take stream numbers in the order they are added, which is the order the expected
    // setStreamSource entries follow. Passing false for `build` leaves the map without a
    // declaration.
    std::unique_ptr<StreamMap> MakeMap(std::initializer_list<VertexElement> elements,
                                       bool build = true) {
        std::unique_ptr<StreamMap> map(device->CreateStreamMap());
        for (const VertexElement& e : elements)
            map->AddElement(e);
        if (build)
            map->Build();
        return map;
    }
};

TEST_F(DrawTest, BuildCreatesBuffersOfTheRightSizeAndUsageAndCopiesTheData) {
    auto still = MakeRenderable({kPosition, kTexCoord});
    still->Build();
    // Four vertices of 12 and 8 bytes make 48 and 32, and six indices of 4 bytes make 24.
    EXPECT_EQ(log().starting("create"),
              (std::vector<std::string>{"createVertexBuffer(48,static,vb1)",
                                        "createVertexBuffer(32,static,vb2)",
                                        "createIndexBuffer(24,static,ib3)"}));
    auto* stream = dynamic_cast<D3D9VertexBuffer*>(still->vertexBuffers.FindElement(kTexCoord));
    ASSERT_NE(stream->GetPlatformBuffer(), nullptr);
    EXPECT_EQ(std::memcmp(stream->GetPlatformBuffer()->lock(), stream->GetData(), 32), 0);
    // This pointer is read again after the second Build, which works because the index buffer is
    // reused and not replaced.
    auto* platformIndices = dynamic_cast<D3D9Renderable*>(still.get())->GetPlatformIndices();
    EXPECT_EQ(std::memcmp(platformIndices->lock(), still->GetIndices(), 24), 0);

    // A second build re-uploads into the same buffers.
    log().clear();
    still->GetIndices()[0] = 3;
    still->Build();
    EXPECT_TRUE(log().starting("create").empty());
    EXPECT_EQ(static_cast<uint32_t*>(platformIndices->lock())[0], 3u);

    log().clear();
    // The argument 1 asks for dynamic buffers. Clearing the log doesn't restart the numbering, so
    // the new buffers are vb4 and ib5.
    auto moving = MakeRenderable({kPosition}, 1);
    moving->Build();
    EXPECT_EQ(log().starting("create"),
              (std::vector<std::string>{"createVertexBuffer(48,dynamic,vb4)",
                                        "createIndexBuffer(24,dynamic,ib5)"}));
}

TEST_F(DrawTest, SameRenderableAndMapTwiceBindsOnce) {
    auto r = MakeRenderable({kPosition, kTexCoord});
    r->Build();
    auto map = MakeMap({kPosition, kTexCoord});
    log().clear();
    // A count of -1 draws everything, here both triangles.
    r->Draw(map.get(), -1);
    r->Draw(map.get(), -1);
    // The second Draw adds nothing but its draw entry. In that entry 3 is the primitive type, 4
    // the number of vertices and the final 2 the number of primitives.
    const std::vector<std::string> expected = {
        "setStreamSource(0,vb1,0,12)",
        "setStreamSource(1,vb2,0,8)",
        "setIndices(ib3)",
        "setVertexDeclaration(decl4)",
        "drawIndexedPrimitive(3,0,0,4,0,2)",
        "drawIndexedPrimitive(3,0,0,4,0,2)",
    };
    EXPECT_EQ(log().calls, expected);
}

TEST_F(DrawTest, ADeviceResetMakesTheNextDrawBindEverythingAgain) {
    auto r = MakeRenderable({kPosition});
    r->Build();
    auto map = MakeMap({kPosition});
    // This first draw fills the cache. If the cache outlived the reset, the next Draw would skip
    // the binding and draw with nothing bound.
    r->Draw(map.get(), -1);
    // A reset unbinds streams, indices and declaration on the platform device.
    device->SetResolution(64, 64);
    log().clear();
    r->Draw(map.get(), -1);
    const std::vector<std::string> expected = {
        "setStreamSource(0,vb1,0,12)",
        "setIndices(ib2)",
        "setVertexDeclaration(decl3)",
        "drawIndexedPrimitive(3,0,0,4,0,2)",
    };
    EXPECT_EQ(log().calls, expected);
}

TEST_F(DrawTest, AlternatingRenderablesRebindStreamsAndIndicesButNotTheDeclaration) {
    auto a = MakeRenderable({kPosition});
    auto b = MakeRenderable({kPosition});
    a->Build();
    b->Build();
    auto map = MakeMap({kPosition});
    log().clear();
    // The buffers are vb1 and ib2 for `a`, vb3 and ib4 for `b`. The shared map stays bound
    // throughout, so its declaration is set once for three draws.
    a->Draw(map.get(), -1);
    b->Draw(map.get(), 1);
    a->Draw(map.get(), -1);
    EXPECT_EQ(log().count("setVertexDeclaration(decl5)"), 1u);
    EXPECT_EQ(
        log().starting("setStreamSource"),
        (std::vector<std::string>{"setStreamSource(0,vb1,0,12)", "setStreamSource(0,vb3,0,12)",
                                  "setStreamSource(0,vb1,0,12)"}));
    EXPECT_EQ(log().starting("setIndices"),
              (std::vector<std::string>{"setIndices(ib2)", "setIndices(ib4)", "setIndices(ib2)"}));
    // Index 1 is the draw of `b`, which asked for one triangle of its two.
    EXPECT_EQ(log().starting("draw")[1], "drawIndexedPrimitive(3,0,0,4,0,1)");

    // A second map with the same renderable rebinds streams and declaration, not indices.
    auto other = MakeMap({kPosition});
    log().clear();
    // `a` was drawn last, so its indices are still bound. Its streams are not reusable, because
    // the map decides which buffer goes to which stream number.
    a->Draw(other.get(), -1);
    EXPECT_EQ(log().calls, (std::vector<std::string>{"setStreamSource(0,vb1,0,12)",
                                                     "setVertexDeclaration(decl6)",
                                                     "drawIndexedPrimitive(3,0,0,4,0,2)"}));
}

TEST_F(DrawTest, StreamsBindByElementAndUnmatchedInputsAreUnbound) {
    // The renderable holds TEXCOORD0 as float2; the map asks for TEXCOORD1 and a float3
    // TEXCOORD0, neither of which it has, and for the colour with a high semantic index byte.
    auto r = MakeRenderable({kPosition, kTexCoord, kColor});
    r->Build();
    // Stream 0 finds no TEXCOORD1. Stream 1 matches the colour because only the low byte of the
    // semantic index counts, and 0x100 has a low byte of 0. Stream 2 fails on the type, float3
    // against float2, and stream 3 matches exactly.
    auto map = MakeMap({{SemanticTexCoord, 1, ElementFloat2},
                        {SemanticColor, 0x100, ElementColor},
                        {SemanticTexCoord, 0, ElementFloat3},
                        kTexCoord});
    log().clear();
    r->Draw(map.get(), -1);
    // Unmatched streams are set to null explicitly, so that a buffer left from an earlier draw
    // isn't read. The position buffer vb1 isn't bound, since the map doesn't ask for it.
    EXPECT_EQ(
        log().starting("setStreamSource"),
        (std::vector<std::string>{"setStreamSource(0,null,0,0)", "setStreamSource(1,vb3,0,4)",
                                  "setStreamSource(2,null,0,0)", "setStreamSource(3,vb2,0,8)"}));
}

TEST_F(DrawTest, StreamMapBuildEmitsOneElementPerStream) {
    // In the logged elements the first number is the stream, counting up from 0, and the last is
    // the semantic index. Of 0x203 only the low byte is kept, which gives 3.
    auto map = MakeMap({kPosition, {SemanticTexCoord, 0x203, ElementShort4}, kColor});
    EXPECT_EQ(log().calls.back(),
              "createVertexDeclaration({0,0,2,0,0}{1,0,6,5,3}{2,0,4,10,0},decl1)");
    // Building again replaces the declaration.
    map->Build();
    EXPECT_TRUE(log().contains("release(decl1)"));
    // Only the last six characters are compared, enough to see that a new declaration was made.
    EXPECT_EQ(log().calls.back().substr(log().calls.back().size() - 6), "decl2)");

    // One element has an unknown type, the other a semantic too large for a byte. The semantic 256
    // is refused, not cut down to its low byte as the semantic index is.
    for (const VertexElement bad :
         {VertexElement{SemanticPosition, 0, static_cast<VertexElementType>(7)},
          VertexElement{static_cast<VertexSemantic>(256), 0, ElementFloat3}}) {
        std::unique_ptr<StreamMap> broken(device->CreateStreamMap());
        broken->AddElement(bad);
        EXPECT_KAZ_ERROR(broken->Build(), "KAZ Direct3D 9 (StreamMap)", "Building failed",
                         "The stream map failed to build");
    }
    // A refusal by the driver is reported with the same error as an element that can't be
    // translated.
    driver().failures.vertexDeclaration = true;
    EXPECT_KAZ_ERROR(map->Build(), "KAZ Direct3D 9 (StreamMap)", "Building failed",
                     "The stream map failed to build");
}

TEST_F(DrawTest, RenderErrors) {
    auto r = MakeRenderable({kPosition});
    auto map = MakeMap({kPosition});
    // The renderable isn't built yet either, so this error shows that the null map is checked
    // first, before the renderable's own state.
    EXPECT_KAZ_ERROR(r->Render(nullptr, 1), kRenderable, "invalid stream map",
                     "you cannot set the stream map on the 'Render' function as NULL.");
    EXPECT_KAZ_ERROR(r->Render(map.get(), 1), kRenderable, "Renderable not built",
                     "You must build the renderable before you can draw it");
    r->Build();
    // With the renderable now built, the map's missing declaration is what stops the call.
    auto unbuilt = MakeMap({kPosition}, false);
    EXPECT_KAZ_ERROR(r->Render(unbuilt.get(), 1), kRenderable, "Invalid stream map",
                     "Yuo must build the stream map before you use it");

    // Holds a pointer to one of the driver's failure flags, so that a single loop can switch each
    // of them on in turn.
    struct Case {
        bool platform::RecordingFailures::*failure;
        const char* description;
    };
    for (const Case& c :
         {Case{&platform::RecordingFailures::setIndices, "Setup Indices failed"},
          Case{&platform::RecordingFailures::setVertexDeclaration,
               "Setup Vertex declarations failed"},
          Case{&platform::RecordingFailures::draw, "Set rendering failed failed"}}) {
        // `.*` binds more loosely than `.`, so this picks the flag named by `c.failure` inside
        // `driver().failures`. It is switched off again at the end of the round so that one step
        // fails at a time.
        driver().failures.*c.failure = true;
        EXPECT_KAZ_ERROR(r->Render(map.get(), 1), kRenderable, "Failed to render object",
                         c.description);
        driver().failures.*c.failure = false;
    }
    // A failed draw caches nothing: the next one binds everything again.
    log().clear();
    // The map was built before the renderable, so the declaration is decl1 and the buffers are vb2
    // and ib3.
    r->Render(map.get(), 1);
    EXPECT_TRUE(log().contains("setIndices(ib3)"));
    EXPECT_TRUE(log().contains("setVertexDeclaration(decl1)"));
}

TEST_F(DrawTest, IndicesBeyondTheVerticesAreRefused) {
    auto r = MakeRenderable({kPosition});
    // With four vertices the valid indices are 0 to 3, so 4 is the first one out of range. Build
    // accepts it; the check takes effect when drawing.
    r->GetIndices()[4] = 4;
    r->Build();
    auto map = MakeMap({kPosition});
    EXPECT_KAZ_ERROR(r->Draw(map.get(), -1), kRenderable, "Failed to render object",
                     "An index refers to a vertex the renderable does not have.");
}

TEST_F(DrawTest, PrimitiveCountsAreKeptWithinTheIndices) {
    auto r = MakeRenderable({kPosition});
    r->Build();
    auto map = MakeMap({kPosition});
    log().clear();
    // Six indices hold two triangles, so 50 is reduced to 2. A count of 0 draws nothing, which is
    // why three Render calls leave two draw entries.
    r->Render(map.get(), 50);
    r->Render(map.get(), 0);
    r->primitiveType = static_cast<PrimitiveType>(42); // drawn as a triangle list
    r->Render(map.get(), 1);
    EXPECT_EQ(log().starting("draw"),
              (std::vector<std::string>{"drawIndexedPrimitive(3,0,0,4,0,2)",
                                        "drawIndexedPrimitive(3,0,0,4,0,1)"}));
}

TEST_F(DrawTest, PointListsDrawWithoutIndices) {
    auto r = MakeRenderable({kPosition});
    r->primitiveType = PrimitivePointList;
    r->Build();
    auto map = MakeMap({kPosition});
    log().clear();
    r->Render(map.get(), 3);
    // No setIndices appears, although the name decl3 shows that Build created an index buffer as
    // object 2. The final 3 is the number of points.
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setStreamSource(0,vb1,0,12)",
                                        "setVertexDeclaration(decl3)", "drawPrimitive(0,0,3)"}));
}

TEST_F(DrawTest, DestroyedObjectsLeaveTheDrawCache) {
    auto map = MakeMap({kPosition});
    // Each round destroys its renderable at the end, and the next one may be allocated at the same
    // address. If the cache kept the old pointer, the new renderable would look already bound and
    // its setIndices would be skipped.
    for (int round = 0; round < 3; ++round) {
        auto r = MakeRenderable({kPosition});
        r->Build();
        log().clear();
        r->Draw(map.get(), -1);
        EXPECT_EQ(log().starting("setIndices").size(), 1u) << round;
        EXPECT_EQ(device->GetCachedRenderable(), r.get());
    }
    EXPECT_EQ(device->GetCachedRenderable(), nullptr);

    auto r = MakeRenderable({kPosition});
    r->Build();
    r->Draw(map.get(), -1);
    // The same rule holds for the map: once it is gone, its declaration must not be taken for that
    // of a later map.
    map.reset();
    EXPECT_EQ(device->GetCachedDeclaration(), nullptr);
    auto second = MakeMap({kPosition});
    log().clear();
    r->Draw(second.get(), -1);
    EXPECT_EQ(log().starting("setVertexDeclaration").size(), 1u);
}

TEST_F(DrawTest, DestroyReleasesPlatformObjectsAndAFreshDeviceNeedsARebuild) {
    auto r = MakeRenderable({kPosition});
    r->Build();
    auto map = MakeMap({kPosition});
    r->Draw(map.get(), -1);
    // The platform objects are released while the renderable and the map are still alive, so both
    // have to notice that their buffers and declaration are gone.
    device->Destroy();
    EXPECT_TRUE(log().contains("release(vb1)"));
    EXPECT_TRUE(log().contains("release(ib2)"));
    EXPECT_TRUE(log().contains("release(decl3)"));
    EXPECT_EQ(device->GetCachedRenderable(), nullptr);
    r->Draw(map.get(), -1); // no device: nothing

    CreateDevice();
    EXPECT_KAZ_ERROR(r->Draw(map.get(), -1), kRenderable, "Renderable not built",
                     "You must build the renderable before you can draw it");
    // Both objects have to be built again, as nothing on the new device comes from the old one.
    // Their CPU-side data survived, so Build is enough.
    r->Build();
    map->Build();
    r->Draw(map.get(), -1);
    EXPECT_EQ(log().starting("draw").size(), 1u);
}

TEST_F(DrawTest, NothingIsBuiltOrDrawnWithoutADevice) {
    device->Destroy();
    log().clear();
    // Filling a renderable needs no device, since that data lives on the CPU side.
    auto r = MakeRenderable({kPosition});
    r->Build();
    auto map = MakeMap({kPosition});
    // Even a null map raises no error here, because a missing device ends the call before the
    // arguments are checked.
    r->Draw(nullptr, -1);
    r->Draw(map.get(), -1);
    EXPECT_TRUE(log().calls.empty());
}

} // namespace
} // namespace KAZ::test
