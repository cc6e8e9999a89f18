/*
 * Checks the device's built-in lighting, fog and texture stages by drawing one known quad and
 * comparing the colour of pixel (8, 8) with a value worked out by hand. SetUp() fixes the matrices
 * so that the quad fills the picture, light() fills light slot 0, and a test sets its states
 * before drawCameraQuad() builds the buffers and draws. States stay on the device between draws,
 * so later steps of a test build on earlier ones. The key test at the end needs no device and
 * compares text alone.
 */
#include "GpuFixture.h"

#include <cmath>

#include "platform/gpu/FixedFunctionShaders.h"

using namespace KAZ::platform;
using namespace KAZ::platform::test;

namespace {

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Left-handed perspective for row vectors: 90 degrees, near 1, far 10.
const float Perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 10.0f / 9, 1, 0, 0, -10.0f / 9, 0};

class FixedFunctionTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        device->setRenderState(RenderState::CullMode, CullNone);
        device->setTransform(TransformType::World, Identity);
        device->setTransform(TransformType::View, Identity);
        // With this matrix a point at depth 2 gets w = 2 and z = 2 * 10/9 - 10/9 = 10/9, so it
        // lands at depth 5/9, and x = -2 and x = 2 land on the picture's left and right edges.
        device->setTransform(TransformType::Projection, Perspective);
    }

    void releaseResources() override {
        streams.clear();
        GpuTest::releaseResources();
    }

    // The returned pointer is owned by the streams list. Buffers of earlier draws are kept until
    // teardown, so a stream still set on the device stays valid between draws.
    GpuVertexBuffer* stream(const void* data, size_t bytes) {
        auto b = device->createVertexBuffer(static_cast<uint32_t>(bytes), BufferUsage::Static);
        std::memcpy(b->lock(), data, bytes);
        b->unlock();
        streams.push_back(std::move(b));
        return streams.back().get();
    }

    // A screen-filling quad at camera depth 2 facing the camera, with normals, a colour and
    // two coordinate sets (u 0.25 and 0.75).
    void drawCameraQuad(uint32_t color = argb(255, 255, 255, 255)) {
        const float positions[] = {-2, 2, 2, 2, 2, 2, 2, -2, 2, -2, -2, 2};
        const float normals[] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
        const uint32_t colors[] = {color, color, color, color};
        // The corners share one coordinate, so interpolation cannot change it and the whole quad
        // samples a single point of the texture in either set.
        const float coords0[] = {0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f};
        const float coords1[] = {0.75f, 0.5f, 0.75f, 0.5f, 0.75f, 0.5f, 0.75f, 0.5f};
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        device->setStreamSource(0, stream(positions, sizeof positions), 0, 12);
        device->setStreamSource(1, stream(normals, sizeof normals), 0, 12);
        device->setStreamSource(2, stream(colors, sizeof colors), 0, 4);
        device->setStreamSource(3, stream(coords0, sizeof coords0), 0, 8);
        device->setStreamSource(4, stream(coords1, sizeof coords1), 0, 8);
        // Built at the first draw and reused after that. Both coordinate streams have the TexCoord
        // usage and are told apart by the last number, 0 or 1.
        if (!declaration)
            declaration =
                device->createVertexDeclaration({{0, 0, DeclType::Float3, DeclUsage::Position, 0},
                                                 {1, 0, DeclType::Float3, DeclUsage::Normal, 0},
                                                 {2, 0, DeclType::Color, DeclUsage::Color, 0},
                                                 {3, 0, DeclType::Float2, DeclUsage::TexCoord, 0},
                                                 {4, 0, DeclType::Float2, DeclUsage::TexCoord, 1}});
        device->setVertexDeclaration(declaration.get());
        auto ib = device->createIndexBuffer(sizeof indices, BufferUsage::Static);
        std::memcpy(ib->lock(), indices, sizeof indices);
        ib->unlock();
        device->setIndices(ib.get());
        ASSERT_TRUE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2));
        // The index buffer is owned by this function and freed at its end, so it is taken off the
        // device first.
        device->setIndices(nullptr);
    }

    // Sets and enables light 0. The same three numbers fill position and direction, so a point
    // light takes them as its place and a directional light as the way it shines. a0 and a1 are
    // the constant and linear terms in 1 / (a0 + a1 * distance).
    void light(LightType type, float x, float y, float z, float a0 = 1, float a1 = 0,
               float range = 100) {
        LightDesc l;
        l.type = type;
        l.position[0] = x, l.position[1] = y, l.position[2] = z;
        l.direction[0] = x, l.direction[1] = y, l.direction[2] = z;
        l.attenuation0 = a0;
        l.attenuation1 = a1;
        l.range = range;
        device->setLight(0, l);
        device->lightEnable(0, true);
    }

    std::vector<std::unique_ptr<GpuVertexBuffer>> streams;
    std::unique_ptr<VertexDeclaration> declaration;
};

// The light direction (0, 0, 1) meets normals of (0, 0, -1) head on, so N.L is 1 and the red
// material shows in full. Diffuse has to come from the material here, as the quad's vertex colour
// is white.
TEST_F(FixedFunctionTest, DirectionalLightAndExponentialSquaredFog) {
    MaterialDesc material;
    material.diffuse = {1, 0, 0, 1};
    material.ambient = {0, 0, 0, 1};
    device->setMaterial(material);
    device->setRenderState(RenderState::DiffuseMaterialSource, SourceMaterial);
    light(LightType::Directional, 0, 0, 1); // shining away from the camera, onto the quad
    drawCameraQuad();
    EXPECT_TRUE(near(pixel(8, 8), {255, 0, 0, 255})) << pixel(8, 8);

    // Exponential-squared vertex fog at depth 2 with density 0.3: f = exp(-(0.6)^2).
    device->setRenderState(RenderState::FogEnable, 1);
    device->setRenderState(RenderState::FogVertexMode, FogExp2);
    device->setRenderState(RenderState::FogColor, argb(255, 0, 0, 255));
    device->setRenderState(RenderState::FogDensity, floatBits(0.3f));
    drawCameraQuad();
    float f = std::exp(-0.36f);
    // f is about 0.698, so red keeps 178 and the blue fog adds 77.
    Rgba expected{static_cast<int>(std::lround(f * 255)), 0,
                  static_cast<int>(std::lround((1 - f) * 255)), 255};
    EXPECT_TRUE(near(pixel(8, 8), expected)) << pixel(8, 8) << " expected " << expected;

    // Turned away from the light: only the fog colour's share remains.
    light(LightType::Directional, 0, 0, -1);
    // N.L is now -1 and is clamped to 0, so the surface is black before fog and only blue 77 is
    // left.
    drawCameraQuad();
    EXPECT_TRUE(near(pixel(8, 8), {0, 0, expected.b, 255})) << pixel(8, 8);
}

// Checks the light's fall-off, its range limit and the two terms that need no light, emissive and
// global ambient. The corners are symmetric about the light, so all four get one colour and pixel
// (8, 8) equals the corner value.
TEST_F(FixedFunctionTest, PointLightAttenuationAndRange) {
    MaterialDesc material;
    material.diffuse = {0, 1, 0, 1};
    material.emissive = {0.2f, 0, 0, 0};
    device->setMaterial(material);
    device->setRenderState(RenderState::DiffuseMaterialSource, SourceMaterial);
    device->setRenderState(RenderState::Ambient, argb(255, 0, 0, 255));
    // At the camera. Lighting is per vertex: each corner is sqrt(12) away, so attenuation
    // 1 / (1 + 0.5 sqrt(12)) times N.L = 2 / sqrt(12).
    light(LightType::Point, 0, 0, 0, 1.0f, 0.5f);
    drawCameraQuad();
    float d = std::sqrt(12.0f);
    // With d = 3.464 the attenuation is 0.366 and N.L is 0.577, so green is 255 * 0.366 * 0.577,
    // about 54.
    int green = static_cast<int>(std::lround(255 / (1 + 0.5f * d) * 2 / d));
    // Emissive red 0.2, ambient material (1,1,1) x global blue, diffuse green.
    EXPECT_TRUE(near(pixel(8, 8), {51, green, 255, 255}, 3)) << pixel(8, 8);
    // The corners are 3.46 away, past the range of 1.5, so the light adds nothing although it is
    // still enabled.
    light(LightType::Point, 0, 0, 0, 1.0f, 0.5f, 1.5f); // quad beyond the range
    drawCameraQuad();
    EXPECT_TRUE(near(pixel(8, 8), {51, 0, 255, 255}, 3)) << pixel(8, 8);
    device->lightEnable(0, false);
    drawCameraQuad();
    EXPECT_TRUE(near(pixel(8, 8), {51, 0, 255, 255}, 3)) << pixel(8, 8);
}

// Light 3 is enabled without setLight(), so the device has to supply the light's values. White
// light along +z gives the material's own diffuse: 0.5 * 255 rounds to 128 in green.
TEST_F(FixedFunctionTest, EnablingANeverSetLightGivesTheWhiteDirectionalDefault) {
    MaterialDesc material;
    material.diffuse = {1, 0.5f, 0, 1};
    material.ambient = {0, 0, 0, 1};
    device->setMaterial(material);
    device->setRenderState(RenderState::DiffuseMaterialSource, SourceMaterial);
    // Along +z, onto the quad facing the camera: full diffuse at every corner (a light at the
    // origin would reach the corners at a slant).
    device->lightEnable(3, true);
    drawCameraQuad();
    EXPECT_TRUE(near(pixel(8, 8), {255, 128, 0, 255})) << pixel(8, 8);
}

TEST_F(FixedFunctionTest, MaterialSourcesTakeVertexColours) {
    device->setRenderState(RenderState::DiffuseMaterialSource, SourceColor1);
    light(LightType::Directional, 0, 0, 1);
    drawCameraQuad(argb(255, 0, 200, 0));
    EXPECT_TRUE(near(pixel(8, 8), {0, 200, 0, 255})) << pixel(8, 8);
    device->setRenderState(RenderState::ColorVertex, 0); // material again (white default)
    // The source still names the vertex colour, but with ColorVertex off the green 200 must be
    // ignored.
    drawCameraQuad(argb(255, 0, 200, 0));
    EXPECT_TRUE(near(pixel(8, 8), {255, 255, 255, 255})) << pixel(8, 8);
}

TEST_F(FixedFunctionTest, UnlitDrawsUseVertexColourAndLinearTableFog) {
    device->setRenderState(RenderState::Lighting, 0);
    drawCameraQuad(argb(255, 10, 20, 30));
    EXPECT_TRUE(near(pixel(8, 8), {10, 20, 30, 255}));
    // Linear pixel fog from 1 to 3 at depth 2: half fog colour.
    device->setRenderState(RenderState::FogEnable, 1);
    device->setRenderState(RenderState::FogTableMode, FogLinear);
    device->setRenderState(RenderState::FogStart, floatBits(1));
    device->setRenderState(RenderState::FogEnd, floatBits(3));
    device->setRenderState(RenderState::FogColor, argb(0, 210, 220, 230));
    // f = (3 - 2) / (3 - 1) = 0.5, so red is (10 + 210) / 2 = 110. The distance is the camera
    // depth 2; the stored depth of 5/9 lies before the fog start and would leave the colour
    // unfogged.
    drawCameraQuad(argb(255, 10, 20, 30));
    EXPECT_TRUE(near(pixel(8, 8), {110, 120, 130, 255})) << pixel(8, 8);
}

// Stage 0 with texture T and diffuse D under each operation.
TEST_F(FixedFunctionTest, TextureStageOperations) {
    // Must stay equal to the texel filled in and the colour drawn below, as the expected results
    // are computed from these.
    const float T[4] = {128 / 255.0f, 64 / 255.0f, 1.0f, 128 / 255.0f};
    const float D[4] = {64 / 255.0f, 128 / 255.0f, 32 / 255.0f, 1.0f};
    // The target holds values from 0 to 1, so expected results are clamped the same way:
    // OpSubtract on green gives 64 - 128, which becomes 0.
    auto sat = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    // combine is the operation's formula for one channel, with t from the texture and d from the
    // vertex colour. The last row flips the texture argument to 1 - t before the multiply.
    struct Case {
        uint32_t op;
        uint32_t arg1;
        float (*combine)(float t, float d);
    } cases[] = {
        {OpSelectArg1, ArgTexture, [](float t, float) { return t; }},
        {OpSelectArg2, ArgTexture, [](float, float d) { return d; }},
        {OpModulate, ArgTexture, [](float t, float d) { return t * d; }},
        {OpModulate2x, ArgTexture, [](float t, float d) { return t * d * 2; }},
        {OpModulate4x, ArgTexture, [](float t, float d) { return t * d * 4; }},
        {OpAdd, ArgTexture, [](float t, float d) { return t + d; }},
        {OpAddSigned, ArgTexture, [](float t, float d) { return t + d - 0.5f; }},
        {OpAddSigned2x, ArgTexture, [](float t, float d) { return (t + d - 0.5f) * 2; }},
        {OpSubtract, ArgTexture, [](float t, float d) { return t - d; }},
        {OpAddSmooth, ArgTexture, [](float t, float d) { return t + d - t * d; }},
        {OpModulate, ArgTexture | ArgComplement, [](float t, float d) { return (1 - t) * d; }},
    };
    GpuTexture2D* t = texture2D(1, 1, Format::A8R8G8B8);
    fill(t, 0, {argb(128, 128, 64, 255)});
    device->setTexture(0, t);
    device->setRenderState(RenderState::Lighting, 0);
    device->setTextureStageState(0, StageState::ColorArg2, ArgDiffuse);
    device->setTextureStageState(0, StageState::AlphaArg2, ArgDiffuse);
    // A target with its own alpha is used because the back buffer reads alpha back as 255, which
    // would hide the alpha results.
    GpuTexture2D* target =
        texture2D(Width, Height, Format::A8R8G8B8, 1, TextureUsage::RenderTarget);
    ASSERT_TRUE(device->setRenderTarget(target->surface(0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op * 1000 + c.arg1);
        device->setTextureStageState(0, StageState::ColorOp, c.op);
        device->setTextureStageState(0, StageState::ColorArg1, c.arg1);
        device->setTextureStageState(0, StageState::AlphaOp, c.op);
        device->setTextureStageState(0, StageState::AlphaArg1, c.arg1);
        drawCameraQuad(argb(255, 64, 128, 32));
        Rgba expected;
        int* out[4] = {&expected.r, &expected.g, &expected.b, &expected.a};
        for (int i = 0; i < 4; ++i)
            *out[i] = static_cast<int>(std::lround(sat(c.combine(T[i], D[i])) * 255));
        std::vector<uint8_t> f = device->readPixels(target->surface(0));
        // Byte offset of pixel (8, 8): (8 * 16 + 8) * 4 = 544. pixel() does not help here, as it
        // reads the back buffer.
        size_t p = (8 * Width + 8) * 4;
        EXPECT_TRUE(near({f[p], f[p + 1], f[p + 2], f[p + 3]}, expected, 3))
            << int(f[p]) << "," << int(f[p + 1]) << "," << int(f[p + 2]) << "," << int(f[p + 3])
            << " expected " << expected;
    }
}

// With coordinate set 1, stage 0 picks the green texel, and stage 1 multiplies (0, 255, 0) by the
// diffuse (255, 128, 255) to get (0, 128, 0). Going back to set 0 picks red, which shows that the
// index is followed.
TEST_F(FixedFunctionTest, TwoStagesWithTemporaryResultAndCoordinateIndex) {
    // 2x1 texture: red at u 0.25, green at u 0.75.
    GpuTexture2D* t = texture2D(2, 1, Format::A8R8G8B8);
    fill(t, 0, {argb(255, 255, 0, 0), argb(255, 0, 255, 0)});
    device->setTexture(0, t);
    device->setRenderState(RenderState::Lighting, 0);
    // Stage 0 picks the texture with coordinate set 1 into the temporary register; stage 1
    // modulates the temporary with the diffuse colour.
    device->setTextureStageState(0, StageState::TexCoordIndex, 1);
    device->setTextureStageState(0, StageState::ColorOp, OpSelectArg1);
    device->setTextureStageState(0, StageState::ColorArg1, ArgTexture);
    device->setTextureStageState(0, StageState::ResultArg, ArgTemp);
    device->setTextureStageState(1, StageState::ColorOp, OpModulate);
    device->setTextureStageState(1, StageState::ColorArg1, ArgTemp);
    device->setTextureStageState(1, StageState::ColorArg2, ArgDiffuse);
    device->setTextureStageState(1, StageState::AlphaOp, OpSelectArg1);
    device->setTextureStageState(1, StageState::AlphaArg1, ArgDiffuse);
    drawCameraQuad(argb(255, 255, 128, 255));
    EXPECT_TRUE(near(pixel(8, 8), {0, 128, 0, 255})) << pixel(8, 8);
    device->setTextureStageState(0, StageState::TexCoordIndex, 0);
    drawCameraQuad(argb(255, 255, 128, 255));
    EXPECT_TRUE(near(pixel(8, 8), {255, 0, 0, 255})) << pixel(8, 8);
    EXPECT_GE(device->stats().fixedFunctionShaders, 2u);
}

// Only a pixel shader is set, so the generated vertex stage must write vary_COLOR0, the name the
// pixel program reads.
TEST_F(FixedFunctionTest, FixedVertexStageFeedsACompiledPixelProgram) {
    device->setRenderState(RenderState::Lighting, 0);
    device->setPixelShader(shader(colorPixelShader()));
    drawCameraQuad(argb(255, 40, 80, 120));
    EXPECT_TRUE(near(pixel(8, 8), {40, 80, 120, 255})) << pixel(8, 8);
}

TEST_F(FixedFunctionTest, ProgramsAreGeneratedOncePerStateCombination) {
    device->setRenderState(RenderState::Lighting, 0);
    drawCameraQuad();
    // Counted after the first draw, so its own programs are included. Turning lighting on adds one
    // vertex program and one link while the pixel program is reused; turning it off again finds
    // the first pair.
    uint64_t generated = device->stats().fixedFunctionShaders;
    uint64_t links = device->stats().programLinks;
    device->setRenderState(RenderState::Lighting, 1);
    drawCameraQuad();
    device->setRenderState(RenderState::Lighting, 0);
    drawCameraQuad();
    drawCameraQuad();
    EXPECT_EQ(device->stats().fixedFunctionShaders, generated + 1); // one new vertex program
    EXPECT_EQ(device->stats().programLinks, links + 1);
}

// States that need different programs must give different key text, and states without effect on
// the program must give the same text, or equal programs would be told apart for nothing.
TEST(FixedFunctionShaders, KeysDistinguishWhatTheProgramsDependOn) {
    FixedVertexKey a, b;
    b.lights[3] = FixedLight::Spot;
    EXPECT_NE(a.text(), b.text());
    FixedPixelKey p, q;
    p.stageCount = q.stageCount = 1;
    q.stages[0].colorComplement = 1;
    EXPECT_NE(p.text(), q.text());
    // Stages past the count do not matter.
    q.stages[0].colorComplement = 0;
    // Only stage 0 is in use while stageCount is 1, so a difference in stage 5 must stay out of
    // the text.
    q.stages[5].colorOp = 9;
    EXPECT_EQ(p.text(), q.text());
}

} // namespace
