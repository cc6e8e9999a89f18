/*
 * Checks how the device rasterises: clears, winding, fill modes, primitive types, scissor, depth,
 * blending, stencil, alpha test, vertex inputs, presenting and reading back. A typical test clears
 * to blue, draws red or green shapes given in picture pixels, and reads pixels whose colour tells
 * whether a state was honoured. Tables of cases run through one loop with a clear before each
 * draw, so one picture cannot leak into the next. Render states stay set until changed, so several
 * tests put a state back midway. The presenting test replaces the device and manages its own
 * resources.
 */
#include "GpuFixture.h"

#include <epoxy/gl.h>

using namespace KAZ::platform;
using namespace KAZ::platform::test;

namespace {

const uint32_t Red = argb(255, 255, 0, 0);
const uint32_t Green = argb(255, 0, 255, 0);
const uint32_t Blue = argb(255, 0, 0, 255);

class RasterTest : public GpuTest {};

// OpenGL's own clear obeys the scissor box and the write masks, so the device has to lift both
// while it clears. A 2x2 scissor and a zero colour mask are set first, and pixel (15, 15), far
// outside the box, must still take the new colour.
TEST_F(RasterTest, ClearSetsColourAndDepthOfTheWholeTarget) {
    device->setRenderState(RenderState::ScissorTestEnable, 1);
    device->setScissorRect({0, 0, 2, 2});
    device->setRenderState(RenderState::ColorWriteEnable, 0);
    device->clear(ClearTarget | ClearZBuffer, argb(255, 10, 20, 30), 0.5f, 0);
    EXPECT_TRUE(near(pixel(15, 15), {10, 20, 30, 255})); // scissor and write mask ignored
    device->setRenderState(RenderState::ScissorTestEnable, 0);
    device->setRenderState(RenderState::ColorWriteEnable, 0xF);

    // Depth 0.5 now: a quad behind it fails less-or-equal, one in front passes.
    useColorShaders();
    device->setRenderState(RenderState::ZEnable, 1);
    device->setRenderState(RenderState::CullMode, CullNone);
    // Red at 0.6 fails on the left; green at 0.4 passes on the right and stores 0.4 there.
    draw(rect(0, 0, 8, 16, Red, 0.6f));
    draw(rect(8, 0, 16, 16, Green, 0.4f));
    EXPECT_TRUE(near(pixel(2, 8), {10, 20, 30, 255}));
    EXPECT_TRUE(near(pixel(12, 8), {0, 255, 0, 255}));

    // Clearing only colour keeps the depth written by the green quad.
    device->clear(ClearTarget, Blue, 1.0f, 0);
    // Depth is now 0.5 on the left and 0.4 on the right, since the 1.0 passed to the colour-only
    // clear is not used. At 0.45 red therefore passes on the left and fails on the right.
    draw(rect(0, 0, 16, 16, Red, 0.45f));
    EXPECT_TRUE(near(pixel(2, 8), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(12, 8), {0, 0, 255, 255}));
}

// OpenGL counts rows from the bottom, so this pins down that drawing and reading back agree on the
// picture's top being row 0. Rows 0 to 3 are red and row 4 is the first blue one.
TEST_F(RasterTest, PictureTopIsRowZeroAndTheFirstRowOfTheReadBack) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->clear(ClearTarget, Blue, 1.0f, 0);
    draw(rect(0, 0, 16, 4, Red)); // top four rows of the picture
    EXPECT_TRUE(near(pixel(5, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(5, 3), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(5, 4), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(5, 15), {0, 0, 255, 255}));
}

// One triangle clockwise on screen (top-left, top-right, bottom-left) and one
// counter-clockwise, under each cull mode.
TEST_F(RasterTest, CullModesJudgeWindingOnScreen) {
    // The cull value names the winding that is dropped, so CullClockwise leaves only the
    // counter-clockwise triangle.
    struct Case {
        uint32_t cull;
        bool clockwiseDrawn, counterClockwiseDrawn;
    } cases[] = {
        {CullNone, true, true}, {CullClockwise, false, true}, {CullCounterClockwise, true, false}};
    useColorShaders();
    Mesh& clockwise = mesh({{px(0), py(0), 0.5f, Red, 0, 0, 0},
                            {px(16), py(0), 0.5f, Red, 0, 0, 0},
                            {px(0), py(16), 0.5f, Red, 0, 0, 0}},
                           {0, 1, 2});
    // Bottom-right, top-right, bottom-left runs counter-clockwise. The triangle fills the half the
    // other one leaves free, so one frame shows both: (2, 2) belongs to the first and (13, 13) to
    // this one.
    Mesh& counterClockwise = mesh({{px(16), py(16), 0.5f, Green, 0, 0, 0},
                                   {px(16), py(0), 0.5f, Green, 0, 0, 0},
                                   {px(0), py(16), 0.5f, Green, 0, 0, 0}},
                                  {0, 1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cull);
        device->clear(ClearTarget, Blue, 1.0f, 0);
        device->setRenderState(RenderState::CullMode, c.cull);
        draw(clockwise);
        draw(counterClockwise);
        EXPECT_EQ(near(pixel(2, 2), {255, 0, 0, 255}), c.clockwiseDrawn);
        EXPECT_EQ(near(pixel(13, 13), {0, 255, 0, 255}), c.counterClockwiseDrawn);
    }
}

// The quad's shared diagonal is itself a wireframe edge and runs through pixels with equal x and
// y, so the inner sample is taken at (11, 5). Pixel (8, 2) lies on the top edge between two
// corners: wireframe lights it, point mode does not.
TEST_F(RasterTest, FillModesDrawFacesEdgesOrCorners) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    Mesh& quad = rect(2, 2, 14, 14, Red);
    struct Case {
        uint32_t fill;
        bool centre, edge;
    } cases[] = {{FillSolid, true, true}, {FillWireframe, false, true}, {FillPoint, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        device->clear(ClearTarget, Blue, 1.0f, 0);
        device->setRenderState(RenderState::FillMode, c.fill);
        draw(quad);
        EXPECT_EQ(near(pixel(11, 5), {255, 0, 0, 255}), c.centre); // off the diagonal
        EXPECT_EQ(near(pixel(8, 2), {255, 0, 0, 255}), c.edge);
        if (c.fill == FillPoint) {
            EXPECT_TRUE(near(pixel(2, 2), {255, 0, 0, 255})); // a corner vertex
        }
    }
}

TEST_F(RasterTest, EveryPrimitiveTypeDraws) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    // Vertices on pixel centres of the original API (integer coordinates).
    auto at = [&](float x, float y) { return Vertex{px(x), py(y), 0.5f, Red, 0, 0, 0}; };
    // A case gives the vertices, the number of primitives they make, and pixels that must be lit
    // or stay blue. Four vertices make two lines in a list, three make two in a strip, and four
    // make two triangles in a strip or a fan.
    struct Case {
        PrimitiveType type;
        std::vector<Vertex> vertices;
        uint32_t primitives;
        std::vector<std::pair<int, int>> lit, unlit;
    };
    std::vector<Case> cases = {
        {PrimitiveType::PointList, {at(3, 3), at(10, 12)}, 2, {{3, 3}, {10, 12}}, {{4, 4}}},
        {PrimitiveType::LineList,
         {at(1, 5), at(14, 5), at(1, 9), at(14, 9)},
         2,
         {{7, 5}, {7, 9}},
         {{7, 7}}},
        {PrimitiveType::LineStrip,
         {at(1, 2), at(14, 2), at(14, 13)},
         2,
         {{7, 2}, {14, 8}},
         {{7, 8}}},
        {PrimitiveType::TriangleList, {at(0, 0), at(16, 0), at(0, 16)}, 1, {{2, 2}}, {{13, 13}}},
        {PrimitiveType::TriangleStrip,
         {at(0, 0), at(16, 0), at(0, 8), at(16, 8)},
         2,
         {{2, 2}, {13, 6}},
         {{8, 12}}},
        {PrimitiveType::TriangleFan,
         {at(0, 0), at(16, 0), at(16, 16), at(0, 16)},
         2,
         {{13, 2}, {2, 13}},
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        device->clear(ClearTarget, Blue, 1.0f, 0);
        std::vector<uint32_t> indices(c.vertices.size());
        for (uint32_t i = 0; i < indices.size(); ++i)
            indices[i] = i;
        Mesh& m = mesh(c.vertices, indices);
        bind(m);
        // Points go through drawPrimitive(), which takes no indices; the other types use the
        // indexed call with indices that simply count up.
        if (c.type == PrimitiveType::PointList) {
            ASSERT_TRUE(device->drawPrimitive(c.type, 0, c.primitives));
        } else {
            ASSERT_TRUE(device->drawIndexedPrimitive(c.type, 0, 0, m.vertexCount, 0, c.primitives));
        }
        for (auto [x, y] : c.lit)
            EXPECT_TRUE(near(pixel(x, y), {255, 0, 0, 255})) << x << "," << y;
        for (auto [x, y] : c.unlit)
            EXPECT_TRUE(near(pixel(x, y), {0, 0, 255, 255})) << x << "," << y;
    }
}

// The first draw starts at index 6 and adds base vertex 3, so 0, 1, 2 become vertices 3, 4, 5, the
// green triangle. Without the base vertex the red one would appear on the left, and the leading 5s
// can only make triangles without area. Two triangles from index 6 would need 12 indices while the
// buffer holds 9, so that call must return false.
TEST_F(RasterTest, IndexedDrawsHonourBaseVertexStartIndexAndBufferEnd) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->clear(ClearTarget, Blue, 1.0f, 0);
    // Vertices 0-2 cover the left half, 3-5 the right half; indices 6-8 are 0, 1, 2.
    Mesh& m = mesh({{px(0), py(0), 0.5f, Red, 0, 0, 0},
                    {px(8), py(0), 0.5f, Red, 0, 0, 0},
                    {px(0), py(16), 0.5f, Red, 0, 0, 0},
                    {px(8), py(0), 0.5f, Green, 0, 0, 0},
                    {px(16), py(0), 0.5f, Green, 0, 0, 0},
                    {px(8), py(16), 0.5f, Green, 0, 0, 0}},
                   {5, 5, 5, 5, 5, 5, 0, 1, 2});
    bind(m);
    ASSERT_TRUE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 3, 0, 6, 6, 1));
    EXPECT_TRUE(near(pixel(9, 1), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(1, 1), {0, 0, 255, 255}));
    // Past the end of the index buffer is refused, not read.
    EXPECT_FALSE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 6, 6, 2));
    // With no index buffer set there is nothing to read indices from, so the draw must be refused
    // as well.
    device->setIndices(nullptr);
    EXPECT_FALSE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 6, 0, 1));
}

// The rectangle is left 2, top 1, right 5, bottom 4, so columns 2 to 4 and rows 1 to 3 are drawn.
// The loop also covers the pixels around it, so a box that is shifted or one pixel too wide is
// caught.
TEST_F(RasterTest, ScissorIsTopLeftWithExclusiveRightAndBottom) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->clear(ClearTarget, Blue, 1.0f, 0);
    device->setRenderState(RenderState::ScissorTestEnable, 1);
    device->setScissorRect({2, 1, 5, 4});
    draw(fullScreen(Red));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
            EXPECT_EQ(near(pixel(x, y), {255, 0, 0, 255}), inside) << x << "," << y;
        }
    device->setRenderState(RenderState::ScissorTestEnable, 0);
    draw(fullScreen(Green));
    EXPECT_TRUE(near(pixel(15, 15), {0, 255, 0, 255}));
}

// Three bands at 0.25, 0.5 and 0.75 meet a stored depth of 0.5, so one frame shows how a function
// treats nearer, equal and farther pixels. CompareLessEqual, for example, draws the first two
// bands.
TEST_F(RasterTest, DepthFunctionsCompareWithTheStoredDepth) {
    struct Case {
        uint32_t func;
        bool nearer, equal, farther;
    } cases[] = {
        {CompareNever, false, false, false},      {CompareLess, true, false, false},
        {CompareEqual, false, true, false},       {CompareLessEqual, true, true, false},
        {CompareGreater, false, false, true},     {CompareNotEqual, true, false, true},
        {CompareGreaterEqual, false, true, true}, {CompareAlways, true, true, true},
    };
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->setRenderState(RenderState::ZEnable, 1);
    // With depth writes off a band cannot change the stored value. The clear in the loop must
    // still set depth to 0.5 in this state; SetUp() left 1.0, against which the equal band would
    // fail CompareEqual.
    device->setRenderState(RenderState::ZWriteEnable, 0);
    Mesh& nearer = rect(0, 0, 5, 16, Red, 0.25f);
    Mesh& equal = rect(5, 0, 10, 16, Red, 0.5f);
    Mesh& farther = rect(10, 0, 16, 16, Red, 0.75f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        device->clear(ClearTarget | ClearZBuffer, Blue, 0.5f, 0);
        device->setRenderState(RenderState::ZFunc, c.func);
        draw(nearer);
        draw(equal);
        draw(farther);
        EXPECT_EQ(near(pixel(2, 8), {255, 0, 0, 255}), c.nearer);
        EXPECT_EQ(near(pixel(7, 8), {255, 0, 0, 255}), c.equal);
        EXPECT_EQ(near(pixel(13, 8), {255, 0, 0, 255}), c.farther);
    }
}

// The left half is drawn with writes off, so its depth stays 1.0 and the green quad at 0.6 covers
// it. The right half stored 0.3, and 0.6 is not less than that, so red stays.
TEST_F(RasterTest, DepthWritesFollowZWriteEnable) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->setRenderState(RenderState::ZEnable, 1);
    device->setRenderState(RenderState::ZFunc, CompareLess);
    device->clear(ClearTarget | ClearZBuffer, Blue, 1.0f, 0);
    device->setRenderState(RenderState::ZWriteEnable, 0);
    draw(rect(0, 0, 8, 16, Red, 0.3f));
    device->setRenderState(RenderState::ZWriteEnable, 1);
    draw(rect(8, 0, 16, 16, Red, 0.3f));
    draw(fullScreen(Green, 0.6f));
    EXPECT_TRUE(near(pixel(3, 8), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(12, 8), {255, 0, 0, 255}));
}

// The two "both" factors set source and destination together and override the listed destination:
// BlendBothSrcAlpha with alpha 64 keeps 191 of the blue, where BlendZero would leave none, and
// BlendBothInvSrcAlpha swaps the shares to 191 and 64. Reverse subtract is destination minus
// source, 255 - 100 = 155, while subtract falls below 0 and is clamped.
TEST_F(RasterTest, BlendFactorsAndOperations) {
    // Worked out over blue: with source alpha 128, red is 255 * 128 / 255 = 128 and blue is 255 *
    // 127 / 255 = 127. Expected alpha is 255 in each row, even where blending would give less, as
    // the back buffer reads back opaque.
    struct Case {
        const char* name;
        uint32_t src, dst, op;
        uint32_t source; // drawn colour
        Rgba expected;   // over a destination of (0, 0, 255) with alpha 255
    } cases[] = {
        {"src alpha",
         BlendSrcAlpha,
         BlendInvSrcAlpha,
         BlendOpAdd,
         argb(128, 255, 0, 0),
         {128, 0, 127, 255}},
        {"one one", BlendOne, BlendOne, BlendOpAdd, argb(255, 255, 0, 0), {255, 0, 255, 255}},
        {"modulate",
         BlendZero,
         BlendSrcColor,
         BlendOpAdd,
         argb(255, 255, 0, 128),
         {0, 0, 128, 255}},
        {"dest colour",
         BlendDestColor,
         BlendZero,
         BlendOpAdd,
         argb(255, 255, 255, 255),
         {0, 0, 255, 255}},
        {"inverse dest alpha",
         BlendInvDestAlpha,
         BlendOne,
         BlendOpAdd,
         argb(255, 255, 0, 0),
         {0, 0, 255, 255}},
        {"both src alpha",
         BlendBothSrcAlpha,
         BlendZero,
         BlendOpAdd,
         argb(64, 255, 0, 0),
         {64, 0, 191, 255}},
        {"both inverse src alpha",
         BlendBothInvSrcAlpha,
         BlendOne,
         BlendOpAdd,
         argb(64, 255, 0, 0),
         {191, 0, 64, 255}},
        {"blend factor",
         BlendBlendFactor,
         BlendInvBlendFactor,
         BlendOpAdd,
         argb(255, 255, 0, 0),
         {128, 0, 127, 255}},
        {"reverse subtract",
         BlendOne,
         BlendOne,
         BlendOpRevSubtract,
         argb(255, 0, 0, 100),
         {0, 0, 155, 255}},
        {"subtract", BlendOne, BlendOne, BlendOpSubtract, argb(255, 0, 0, 100), {0, 0, 0, 255}},
        {"max", BlendOne, BlendOne, BlendOpMax, argb(255, 200, 0, 100), {200, 0, 255, 255}},
        {"min", BlendOne, BlendOne, BlendOpMin, argb(255, 200, 0, 100), {0, 0, 100, 255}},
    };
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->setRenderState(RenderState::AlphaBlendEnable, 1);
    device->setRenderState(RenderState::BlendFactor, argb(128, 128, 128, 128));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the untouched blue destination that its expected colour was worked out
        // for.
        device->clear(ClearTarget, Blue, 1.0f, 0);
        device->setRenderState(RenderState::SrcBlend, c.src);
        device->setRenderState(RenderState::DestBlend, c.dst);
        device->setRenderState(RenderState::BlendOp, c.op);
        draw(fullScreen(c.source));
        EXPECT_TRUE(near(pixel(8, 8), c.expected)) << pixel(8, 8);
    }
}

// Colour adds source and destination while alpha uses a factor of zero for both, so alpha becomes
// 0. Green would reach 255, but its bit is missing from the write mask, so it stays at the cleared
// 0; blue is not written either and keeps 255.
TEST_F(RasterTest, SeparateAlphaBlendingAndColourWriteMask) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    // Render into an A8R8G8B8 target so alpha is kept.
    GpuTexture2D* target =
        texture2D(Width, Height, Format::A8R8G8B8, 1, TextureUsage::RenderTarget);
    ASSERT_TRUE(device->setRenderTarget(target->surface(0)));
    device->clear(ClearTarget, argb(255, 0, 0, 255), 1.0f, 0);
    device->setRenderState(RenderState::AlphaBlendEnable, 1);
    device->setRenderState(RenderState::SrcBlend, BlendOne);
    device->setRenderState(RenderState::DestBlend, BlendOne);
    device->setRenderState(RenderState::SeparateAlphaBlendEnable, 1);
    device->setRenderState(RenderState::SrcBlendAlpha, BlendZero);
    device->setRenderState(RenderState::DestBlendAlpha, BlendZero);
    device->setRenderState(RenderState::ColorWriteEnable, 1 | 8); // red and alpha
    draw(fullScreen(argb(255, 255, 255, 0)));
    std::vector<uint8_t> f = device->readPixels(target->surface(0));
    Rgba c{f[0], f[1], f[2], f[3]};
    EXPECT_TRUE(near(c, {255, 0, 255, 0})) << c;
}

// Makes the stencil visible in two steps: colour writes are off while two rectangles mark the
// stencil, then a full-screen green quad is let through only where the value is 1.
TEST_F(RasterTest, StencilOperationsAndTwoSidedStencil) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->clear(ClearTarget | ClearStencil, Blue, 1.0f, 0);
    device->setRenderState(RenderState::StencilEnable, 1);
    device->setRenderState(RenderState::StencilFunc, CompareAlways);
    device->setRenderState(RenderState::StencilPass, StencilReplace);
    device->setRenderState(RenderState::StencilRef, 3);
    device->setRenderState(RenderState::ColorWriteEnable, 0);
    draw(rect(0, 0, 8, 16, Red)); // clockwise: front face writes 3
    // The next rectangle runs counter-clockwise, so it takes the Ccw states and 0 is incremented
    // to 1. With the front states it would store 3 and look like the left half.
    device->setRenderState(RenderState::TwoSidedStencilMode, 1);
    device->setRenderState(RenderState::CcwStencilFunc, CompareAlways);
    device->setRenderState(RenderState::CcwStencilPass, StencilIncr);
    // Counter-clockwise rectangle on the right: back-face operation increments to 1.
    draw(mesh({{px(8), py(0), 0.5f, Red, 0, 0, 0},
               {px(8), py(16), 0.5f, Red, 0, 0, 0},
               {px(16), py(16), 0.5f, Red, 0, 0, 0},
               {px(16), py(0), 0.5f, Red, 0, 0, 0}},
              {0, 1, 2, 0, 2, 3}));
    // Back to one set of states that only compares, so the green quad reads the stencil without
    // changing it. The left half holds 3, not 1, and stays blue.
    device->setRenderState(RenderState::TwoSidedStencilMode, 0);
    device->setRenderState(RenderState::ColorWriteEnable, 0xF);
    device->setRenderState(RenderState::StencilPass, StencilKeep);
    device->setRenderState(RenderState::StencilFunc, CompareEqual);
    device->setRenderState(RenderState::StencilRef, 1);
    draw(fullScreen(Green));
    EXPECT_TRUE(near(pixel(3, 8), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(12, 8), {0, 255, 0, 255}));
}

// The alpha test must work in generated and in compiled programs alike. Alpha 100 is not above the
// reference 128 and alpha 200 is, so only the right half appears.
TEST_F(RasterTest, AlphaTestDiscardsInEveryPixelProgram) {
    device->setRenderState(RenderState::CullMode, CullNone);
    device->setRenderState(RenderState::Lighting, 0);
    device->setTextureStageState(0, StageState::AlphaOp, OpSelectArg1);
    device->setTextureStageState(0, StageState::AlphaArg1, ArgDiffuse);
    device->setRenderState(RenderState::AlphaTestEnable, 1);
    device->setRenderState(RenderState::AlphaRef, 128);
    device->setRenderState(RenderState::AlphaFunc, CompareGreater);
    Mesh& weak = rect(0, 0, 8, 16, argb(100, 255, 0, 0));
    Mesh& strong = rect(8, 0, 16, 16, argb(200, 255, 0, 0));
    // The first pass has no shaders set and runs the fixed-function stages, the second runs the
    // compiled ones. The vertices are already in clip space, so the fixed stage relies on the
    // default transforms leaving them unchanged.
    for (bool shaders : {false, true}) {
        SCOPED_TRACE(shaders);
        if (shaders)
            useColorShaders();
        device->clear(ClearTarget, Blue, 1.0f, 0);
        draw(weak);
        draw(strong);
        EXPECT_TRUE(near(pixel(3, 8), {0, 0, 255, 255}));
        EXPECT_TRUE(near(pixel(12, 8), {255, 0, 0, 255}));
    }
    // Alpha test off: everything passes.
    device->setRenderState(RenderState::AlphaTestEnable, 0);
    // The compiled shaders are still set from the loop's second pass. This test never enables
    // blending, so red is written in full despite its alpha of 100.
    draw(weak);
    EXPECT_TRUE(near(pixel(3, 8), {255, 0, 0, 255}));
}

TEST_F(RasterTest, ValuesOutsideAnEnumerationLeaveTheStateAsItWas) {
    device->setRenderState(RenderState::Lighting, 0);
    device->setTextureStageState(0, StageState::AlphaOp, OpSelectArg1);
    device->setTextureStageState(0, StageState::AlphaArg1, ArgDiffuse);
    device->setRenderState(RenderState::AlphaTestEnable, 1);
    device->setRenderState(RenderState::AlphaRef, 128);
    // Each state is set to a value that hides the red rectangle, then to bogus values.
    struct Case {
        RenderState state;
        uint32_t value;
    } cases[] = {{RenderState::AlphaFunc, CompareGreater},
                 {RenderState::CullMode, CullClockwise},
                 {RenderState::ZFunc, CompareNever},
                 {RenderState::FillMode, FillPoint}};
    // Alpha 100 is below the reference of 128, so CompareGreater hides the rectangle;
    // CullClockwise drops its clockwise triangles, CompareNever rejects its pixels, and point fill
    // lights just the corners, far from (8, 8).
    Mesh& weak = fullScreen(argb(100, 255, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // The depth test is turned on for the ZFunc case alone; the comparison converts to 1 or 0.
        device->setRenderState(RenderState::ZEnable, c.state == RenderState::ZFunc);
        device->setRenderState(RenderState::CullMode,
                               c.state == RenderState::CullMode ? c.value : CullNone);
        device->setRenderState(c.state, c.value);
        for (uint32_t bogus : {0xFFFFFFFFu, 8u, 77u}) {
            device->setRenderState(c.state, bogus);
            EXPECT_EQ(device->renderState(c.state), c.value);
            device->clear(ClearTarget | ClearZBuffer, Blue, 1.0f, 0);
            draw(weak);
            EXPECT_TRUE(near(pixel(8, 8), {0, 0, 255, 255})) << bogus << " " << pixel(8, 8);
        }
    }
}

// In little-endian memory the word 0x80FF8010 is stored as the bytes 10 80 FF 80, blue first, so
// red and blue must be swapped on the way to the program. A missed swap would give red 0x10.
TEST_F(RasterTest, VertexColoursAreBgraWords) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    draw(fullScreen(argb(0x80, 0xFF, 0x80, 0x10)));
    EXPECT_TRUE(near(pixel(8, 8), {0xFF, 0x80, 0x10, 255}));
}

TEST_F(RasterTest, DeclarationBindsStreamsBySemanticAndUnboundInputsReadZeroOneW) {
    // The program reads COLOR0 from TEXCOORD1's values and TEXCOORD0 as a colour: streams are
    // listed in another order than the program's inputs, and COLOR1 has no stream.
    ShaderCode vs{ShaderStage::Vertex,
                  "#version 330 core\n"
                  "in vec4 in_TEXCOORD1;\n"
                  "in vec4 in_POSITION0;\n"
                  "in vec4 in_COLOR1;\n"
                  "out vec4 vary_COLOR0;\n"
                  "uniform vec2 kaz_pixelOffset;\n"
                  "void main() {\n"
                  "    gl_Position = in_POSITION0;\n"
                  "    vary_COLOR0 = vec4(in_TEXCOORD1.xy, in_COLOR1.z, in_COLOR1.w);\n"
                  "    gl_Position.xy += kaz_pixelOffset * gl_Position.w;\n"
                  "}\n",
                  {}};
    // The program reads TEXCOORD1, which the extra buffer supplies, and COLOR1, which no element
    // names and which must therefore read (0, 0, 0, 1).
    device->setVertexShader(shader(vs));
    device->setPixelShader(shader(colorPixelShader()));
    device->setRenderState(RenderState::CullMode, CullNone);
    Mesh& m = fullScreen(Red);
    // The corners share one value, so the picture is constant: 0.25 * 255 rounds to 64 and 0.75 *
    // 255 to 191.
    float coords[4][2] = {{0.25f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.75f}};
    auto extra = device->createVertexBuffer(sizeof coords, BufferUsage::Dynamic);
    std::memcpy(extra->lock(), coords, sizeof coords);
    extra->unlock();
    auto declaration = device->createVertexDeclaration(
        {{0, 0, DeclType::Float2, DeclUsage::TexCoord, 1},
         {1, 0, DeclType::Color, DeclUsage::Color, 0}, // not read by the program
         {2, 0, DeclType::Float3, DeclUsage::Position, 0}});
    ASSERT_NE(declaration, nullptr);
    // Stream numbers follow the declaration, not the order of the program's inputs, so position
    // sits on stream 2 here.
    device->setStreamSource(0, extra.get(), 0, 8);
    device->setStreamSource(1, m.colors.get(), 0, 4);
    device->setStreamSource(2, m.positions.get(), 0, 12);
    device->setVertexDeclaration(declaration.get());
    device->setIndices(m.indices.get());
    ASSERT_TRUE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2));
    EXPECT_TRUE(near(pixel(8, 8), {64, 191, 0, 255})) << pixel(8, 8);

    // An element naming an unbound stream reads (0, 0, 0, 1) too.
    device->setStreamSource(0, nullptr, 0, 0);
    // The declaration still names stream 0, but with no buffer there red and green fall to 0.
    ASSERT_TRUE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2));
    EXPECT_TRUE(near(pixel(8, 8), {0, 0, 0, 255})) << pixel(8, 8);

    EXPECT_EQ(
        device->createVertexDeclaration({{0, 0, static_cast<DeclType>(9), DeclUsage::Position, 0}}),
        nullptr);
    // The declaration is local to the test, so it is taken off the device before it is freed.
    device->setVertexDeclaration(nullptr);
    extra.reset();
    declaration.reset();
}

// The first draw brings OpenGL in line with the wanted state; after that, setting equal values
// must not count as a change, however often the mesh is drawn.
TEST_F(RasterTest, RepeatedStateIsFilteredBeforeOpenGl) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    device->setRenderState(RenderState::AlphaBlendEnable, 1);
    Mesh& m = fullScreen(Red);
    draw(m);
    uint64_t before = device->stats().stateChanges;
    for (int i = 0; i < 10; ++i) {
        device->setRenderState(RenderState::CullMode, CullNone);
        device->setRenderState(RenderState::AlphaBlendEnable, 1);
        // This state and the next are set here for the first time in the test, and they too must
        // cause no counted change.
        device->setSamplerState(0, SamplerState::AddressU, AddressWrap);
        device->setTextureStageState(0, StageState::ColorOp, OpModulate);
        draw(m);
    }
    EXPECT_EQ(device->stats().stateChanges, before);
    EXPECT_EQ(device->stats().programLinks, 1u);
    // A real change is issued.
    device->setRenderState(RenderState::CullMode, CullClockwise);
    // The change is checked after a draw, so it does not matter whether the device applies it at
    // once or when drawing.
    draw(m);
    EXPECT_GT(device->stats().stateChanges, before);
}

} // namespace

namespace {

#ifndef NDEBUG
// Debug builds check for GL errors after each operation, so a fault cannot go unseen.
TEST_F(RasterTest, GlErrorsAreCollected) {
    // OpenGL keeps the error flag until it is asked for, so the check made by the following
    // clear() finds it.
    glEnable(0xFFFF); // an invalid enum, issued behind the device's back
    device->clear(ClearTarget, 0, 1, 0);
    std::vector<std::string> errors = device->takeErrors();
    ASSERT_FALSE(errors.empty());
    // Taking the errors empties the list; TearDown() would otherwise fail the test for the error
    // made here on purpose.
    EXPECT_TRUE(device->takeErrors().empty());
}
#endif

} // namespace

namespace {

// The offscreen video driver draws windows into single-buffered surfaces, so what present
// put into the window can be read back from the default framebuffer afterwards.
TEST_F(RasterTest, PresentFitsTheBackBufferIntoTheWindowUpright) {
    // The fixture's resources belong to the device about to go, so they are released first. With
    // device left null, TearDown() skips its error check, and this test makes its own near the
    // end.
    releaseResources();
    device.reset(); // one device (and OpenGL context) at a time
    WindowHandle wide = windows->createWindow("wide", 32, 16, false);
    ASSERT_NE(wide, 0u);
    PresentParameters p;
    p.backBufferWidth = 16;
    p.backBufferHeight = 16;
    p.window = wide;
    auto created = driver->createDevice(p, VertexProcessing::Hardware);
    ASSERT_NE(created, nullptr);
    auto* other = static_cast<GLGraphicsDevice*>(created.get());
    // The fixture's helpers work on device, which is gone, so shaders and buffers are made by hand
    // and owned by this test.
    auto vs = other->createVertexShader(passVertexShader());
    auto ps = other->createPixelShader(colorPixelShader());
    other->setVertexShader(vs.get());
    other->setPixelShader(ps.get());
    other->setRenderState(RenderState::CullMode, CullNone);
    other->clear(ClearTarget, argb(255, 0, 255, 0), 1.0f, 0);
    // Clip y from 1 down to 0 is the upper half of the picture: rows 0 to 7 become red and the
    // rest keep the green clear.
    const float top[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, 0, 0.5f}, {-1, 0, 0.5f}};
    const uint32_t red[4] = {argb(255, 255, 0, 0), argb(255, 255, 0, 0), argb(255, 255, 0, 0),
                             argb(255, 255, 0, 0)};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto positions = other->createVertexBuffer(sizeof top, BufferUsage::Static);
    std::memcpy(positions->lock(), top, sizeof top);
    positions->unlock();
    auto colors = other->createVertexBuffer(sizeof red, BufferUsage::Static);
    std::memcpy(colors->lock(), red, sizeof red);
    colors->unlock();
    auto ib = other->createIndexBuffer(sizeof indices, BufferUsage::Static);
    std::memcpy(ib->lock(), indices, sizeof indices);
    ib->unlock();
    auto declaration =
        other->createVertexDeclaration({{0, 0, DeclType::Float3, DeclUsage::Position, 0},
                                        {1, 0, DeclType::Color, DeclUsage::Color, 0}});
    other->setStreamSource(0, positions.get(), 0, 12);
    other->setStreamSource(1, colors.get(), 0, 4);
    other->setIndices(ib.get());
    other->setVertexDeclaration(declaration.get());
    ASSERT_TRUE(other->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2));
    other->present();

    std::vector<uint8_t> window(32 * 16 * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(0, 0, 32, 16, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
    // Alpha is fixed at 255, so only colour is compared. The name window means the local array
    // here, not the fixture's handle.
    auto at = [&](int x, int glRow) {
        size_t i = static_cast<size_t>((glRow * 32 + x) * 4);
        return Rgba{window[i], window[i + 1], window[i + 2], 255};
    };
    // Window rows count from the bottom: the picture's top (red) is at the top.
    EXPECT_TRUE(near(at(16, 14), {255, 0, 0, 255})) << at(16, 14);
    EXPECT_TRUE(near(at(16, 1), {0, 255, 0, 255})) << at(16, 1);
    // 16x16 in 32x16 keeps its aspect: black bars of 8 columns each side.
    EXPECT_TRUE(near(at(3, 8), {0, 0, 0, 255})) << at(3, 8);
    EXPECT_TRUE(near(at(28, 8), {0, 0, 0, 255})) << at(28, 8);
    // The picture takes columns 8 to 23, so column 9 lies just inside its left edge.
    EXPECT_TRUE(near(at(9, 1), {0, 255, 0, 255})) << at(9, 1);
    EXPECT_TRUE(other->takeErrors().empty());
    // What the device made goes before the device, and the device before the window it presents
    // to.
    other->setVertexDeclaration(nullptr);
    declaration.reset();
    ib.reset();
    colors.reset();
    positions.reset();
    vs.reset();
    ps.reset();
    created.reset();
    windows->destroyWindow(wide);
}

} // namespace

namespace {

// The two-step read-back of a capture: each copy started holds the picture as it was when it
// was started, copies finish oldest first with the same bytes as the one-step read, and a
// finish with nothing pending is empty.
TEST_F(RasterTest, ReadBacksStartedOneAfterAnotherFinishInOrderWithTheirOwnPictures) {
    useColorShaders();
    device->setRenderState(RenderState::CullMode, CullNone);
    const uint32_t colours[] = {Red, Green, Blue};
    std::vector<std::vector<uint8_t>> expected;
    std::vector<std::vector<uint8_t>> finished;
    // Each round starts a copy and, from the second round on, finishes the one from the round
    // before, so a copy is still pending while the next picture is cleared and drawn. That drawing
    // must not disturb it.
    for (size_t i = 0; i < std::size(colours); ++i) {
        device->clear(ClearTarget, colours[i], 1.0f, 0);
        draw(rect(0, 0, 4, 4, colours[(i + 1) % std::size(colours)])); // the top-left corner
        expected.push_back(frame());
        device->startReadPixels(device->backBuffer());
        if (i > 0)
            finished.push_back(device->finishReadPixels());
    }
    // Two copies were finished in the loop, so the third is still waiting; after this nothing is
    // pending.
    finished.push_back(device->finishReadPixels());
    EXPECT_TRUE(device->finishReadPixels().empty());
    ASSERT_EQ(finished.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(finished[i], expected[i]) << "copy " << i;
        // Top-left corner drawn in the next colour, the rest cleared in this one.
        ASSERT_FALSE(finished[i].empty());
        const uint32_t corner = colours[(i + 1) % std::size(colours)];
        // Bytes 0 and 1 are red and green of the top-left pixel; size - 4 + 2 is the blue byte of
        // the last pixel, at the bottom right. For copy 0 the three are 0, 255 and 0.
        EXPECT_EQ(finished[i][0], (corner >> 16) & 0xFF) << i;
        EXPECT_EQ(finished[i][1], (corner >> 8) & 0xFF) << i;
        EXPECT_EQ(finished[i][finished[i].size() - 4 + 2], colours[i] & 0xFF) << i;
    }
    EXPECT_TRUE(device->takeErrors().empty());
}

} // namespace
