// Render-target textures drawn into and then sampled into another target, as the glow's blur
// does: freshly drawn, while still bound on another texture unit, after a copy from the back
// buffer, and in the blur's whole ping-pong between two targets. Each read must see what was
// drawn last, never the picture of an earlier pass nor a cleared or white one.

#include "GpuFixture.h"

namespace KAZ::platform::test {
namespace {

constexpr int kSide = 8;

class RenderTargetTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        device->setVertexShader(shader(passVertexShader()));
        colour = shader(colorPixelShader());
        for (int unit : {0, 1})
            samplers[unit] = shader(samplingShader(unit));
        device->setRenderState(RenderState::CullMode, CullNone);
    }

    // Samples "tex<unit>" at texture unit `unit`, scaled by the vertex colour.
    static ShaderCode samplingShader(int unit) {
        ShaderConstant tex;
        tex.name = tex.glslName = "tex" + std::to_string(unit);
        tex.kind = ConstantKind::Sampler2D;
        tex.samplerIndex = unit;
        return {ShaderStage::Pixel,
                pixelShaderText("uniform sampler2D " + tex.name + ";\n",
                                "    color = texture(" + tex.name +
                                    ", vary_TEXCOORD0.xy) * vary_COLOR0;\n"),
                {tex}};
    }

    GpuTexture2D* target() {
        return texture2D(kSide, kSide, Format::X8R8G8B8, 1, TextureUsage::RenderTarget);
    }

    // Fills the current target (kSide square) with `argbColour`.
    void paint(uint32_t argbColour) {
        device->setPixelShader(colour);
        viewW = viewH = kSide;
        draw(rect(0, 0, kSide, kSide, argbColour));
    }

    // Draws `source`, read through unit `unit` and scaled by `scale`, over the whole of
    // `destination` (point-sampled texel for texel).
    void copyThrough(GpuTexture2D* source, GpuTexture2D* destination, int unit = 0,
                     uint32_t scale = argb(255, 255, 255, 255)) {
        ASSERT_TRUE(device->setRenderTarget(destination->surface(0)));
        device->setPixelShader(samplers[unit]);
        device->setTexture(unit, source);
        device->setSamplerState(unit, SamplerState::MinFilter, FilterPoint);
        device->setSamplerState(unit, SamplerState::MagFilter, FilterPoint);
        viewW = viewH = kSide;
        draw(rect(0, 0, kSide, kSide, scale));
    }

    Rgba texel(GpuTexture2D* texture, int x, int y) {
        const std::vector<uint8_t> bytes = device->readPixels(texture->surface(0));
        const size_t i = static_cast<size_t>((y * kSide + x) * 4);
        return {bytes[i], bytes[i + 1], bytes[i + 2], 255};
    }

    GpuShader* colour = nullptr;
    GpuShader* samplers[2] = {};
};

TEST_F(RenderTargetTest, WhatWasDrawnLastIsWhatTheNextPassReads) {
    GpuTexture2D* a = target();
    GpuTexture2D* b = target();

    // Fresh: drawn, then read into another target.
    ASSERT_TRUE(device->setRenderTarget(a->surface(0)));
    paint(argb(255, 200, 40, 10));
    copyThrough(a, b);
    EXPECT_TRUE(near(texel(b, 3, 3), {200, 40, 10, 255})) << texel(b, 3, 3);

    // Still bound on unit 1 (by the pass before) while it is drawn into again; read on unit 0
    // and on unit 1.
    device->setTexture(1, a);
    ASSERT_TRUE(device->setRenderTarget(a->surface(0)));
    paint(argb(255, 10, 180, 30));
    for (int unit : {0, 1}) {
        SCOPED_TRACE(unit);
        copyThrough(a, b, unit);
        EXPECT_TRUE(near(texel(b, 3, 3), {10, 180, 30, 255})) << texel(b, 3, 3);
    }

    // After a copy from the back buffer, part of it drawn over.
    ASSERT_TRUE(device->setRenderTarget(device->backBuffer()));
    viewW = viewH = Width;
    device->setPixelShader(colour);
    draw(fullScreen(argb(255, 0, 0, 250)));
    ASSERT_TRUE(device->stretchRect(device->backBuffer(), a->surface(0), true));
    ASSERT_TRUE(device->setRenderTarget(a->surface(0)));
    device->setPixelShader(colour);
    viewW = viewH = kSide;
    draw(rect(0, 0, kSide, kSide / 2, argb(255, 250, 250, 0)));
    copyThrough(a, b);
    EXPECT_TRUE(near(texel(b, 3, 1), {250, 250, 0, 255})) << texel(b, 3, 1);
    EXPECT_TRUE(near(texel(b, 3, 6), {0, 0, 250, 255})) << texel(b, 3, 6);
}

// The blur's passes between two targets, each halving the picture, with A written again last
// and then read onto the back buffer by another program on another unit.
TEST_F(RenderTargetTest, APingPongBetweenTwoTargetsEndsWithTheLastPicture) {
    GpuTexture2D* a = target();
    GpuTexture2D* b = target();
    // The emissive surfaces went in additively; the blur passes draw with blending off.
    ASSERT_TRUE(device->setRenderTarget(a->surface(0)));
    paint(argb(255, 140, 60, 40));
    device->setRenderState(RenderState::AlphaBlendEnable, 1);
    device->setRenderState(RenderState::SrcBlend, BlendOne);
    device->setRenderState(RenderState::DestBlend, BlendOne);
    paint(argb(255, 100, 100, 40));
    device->setRenderState(RenderState::AlphaBlendEnable, 0);
    const uint32_t half = argb(255, 128, 128, 128);
    copyThrough(a, b, 0, half); // 120 80 40
    copyThrough(b, a, 0, half); // 60 40 20
    copyThrough(a, b, 0, half); // 30 20 10
    copyThrough(b, a, 0, half); // 15 10 5
    EXPECT_TRUE(near(texel(a, 4, 4), {15, 10, 5, 255}, 3)) << texel(a, 4, 4);

    ASSERT_TRUE(device->setRenderTarget(device->backBuffer()));
    device->setPixelShader(samplers[1]);
    device->setTexture(1, a);
    viewW = viewH = Width;
    draw(fullScreen(argb(255, 255, 255, 255)));
    EXPECT_TRUE(near(pixel(8, 8), {15, 10, 5, 255}, 3)) << pixel(8, 8);
}

} // namespace
} // namespace KAZ::platform::test
