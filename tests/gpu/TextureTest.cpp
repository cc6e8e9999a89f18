/*
 * Draws small textured quads through the device and compares the pixels read back with colours
 * worked out by hand. A typical test fills a texture by locking a level, copying bytes and
 * unlocking it, binds it with its sampler states, draws, and then reads the result. Bytes from
 * readPixels come as red, green, blue, alpha, top row first, so pixel (x, y) of a target w pixels
 * wide starts at (y * w + x) * 4. State set on the device carries over to later draws in the same
 * test. The last tests cover reset, resource lifetime and refused parameters instead of pictures.
 */
#include "GpuFixture.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace KAZ::platform;
using namespace KAZ::platform::test;

namespace {

const uint32_t White = argb(255, 255, 255, 255);

// Extends the GPU fixture with a shader pair and a test picture in which a texel's colour tells
// its position.
class TextureTest : public GpuTest {
protected:
    // The two strings must match each other: they name the GLSL sampler type and the coordinate
    // components it is read with, so "samplerCube" needs "xyz". Culling is turned off so that a
    // quad shows whatever its winding; the device default is counter-clockwise culling.
    void useTextureShaders(const std::string& sampler = "sampler2D",
                           const std::string& coordinate = "xy") {
        device->setVertexShader(shader(passVertexShader()));
        device->setPixelShader(shader(texturePixelShader(sampler, coordinate)));
        device->setRenderState(RenderState::CullMode, CullNone);
    }
    // A 4x4 texture whose texel (x, y) is (x * 60, y * 60, 100).
    GpuTexture2D* distinctTexels() {
        GpuTexture2D* t = texture2D(4, 4, Format::A8R8G8B8);
        std::vector<uint32_t> texels;
        // Rows are the outer loop because a level is stored row after row: texel (2, 1) becomes
        // element 1 * 4 + 2 = 6 and holds (120, 60, 100).
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                texels.push_back(argb(255, x * 60, y * 60, 100));
        fill(t, 0, texels);
        return t;
    }
};

TEST_F(TextureTest, PixelCentresFollowTheOriginalRule) {
    // A texel-aligned screen quad of the original API is moved half a pixel up and left, so
    // point sampling reads each texel once, the top row from the texture's first row.
    useTextureShaders();
    device->setTexture(0, distinctTexels());
    Mesh& aligned = rect(-0.5f, -0.5f, Width - 0.5f, Height - 0.5f, White);
    draw(aligned);
    // The integer division comes first and picks the texel: x = 7 gives 7 / 4 = 1 and so red 60,
    // while x = 8 gives 120. A picture shifted by one pixel would fail at these steps.
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            ASSERT_TRUE(near(pixel(x, y), {x / 4 * 60, y / 4 * 60, 100, 255}))
                << x << "," << y << " " << pixel(x, y);

    // Without that shift, pixel centres fall on texel edges: with linear filtering, a 4x4
    // target over the 4x4 texture blends four texels at (1, 1).
    GpuTexture2D* target = texture2D(4, 4, Format::A8R8G8B8, 1, TextureUsage::RenderTarget);
    ASSERT_TRUE(device->setRenderTarget(target->surface(0)));
    device->setSamplerState(0, SamplerState::MagFilter, FilterLinear);
    device->setSamplerState(0, SamplerState::MinFilter, FilterLinear);
    // The corners are given in clip space without the half-pixel shift that rect gets above. The
    // centre of pixel 1 then lies at u = 1/4, exactly on the edge between texels 0 and 1.
    draw(mesh({{-1, 1, 0.5f, White, 0, 0, 0},
               {1, 1, 0.5f, White, 1, 0, 0},
               {1, -1, 0.5f, White, 1, 1, 0},
               {-1, -1, 0.5f, White, 0, 1, 0}},
              {0, 1, 2, 0, 2, 3}));
    std::vector<uint8_t> f = device->readPixels(target->surface(0));
    // Red is 0, 60, 0, 60 over the four blended texels and green 0, 0, 60, 60, so both average 30.
    // Blue is 100 everywhere and stays 100.
    size_t i = (1 * 4 + 1) * 4;
    EXPECT_TRUE(near({f[i], f[i + 1], f[i + 2], f[i + 3]}, {30, 30, 100, 255}, 3))
        << int(f[i]) << "," << int(f[i + 1]);
}

TEST_F(TextureTest, FormatsUploadWithTheirByteLayout) {
    // Texel bytes are in memory order, lowest byte first. The 32-bit formats therefore list blue,
    // green, red, alpha, and 0x00, 0xF8 is the 16-bit value 0xF800, which sets the five red bits.
    // A format without an alpha channel must read alpha as 255, even where X8R8G8B8 stores 0x00 in
    // the spare byte.
    struct Case {
        Format format;
        std::vector<uint8_t> texel; // one texel, repeated over a 4x4 level
        Rgba expected;
        int tolerance;
    } cases[] = {
        {Format::A8R8G8B8, {0x10, 0x80, 0xF0, 0x40}, {0xF0, 0x80, 0x10, 0x40}, 1},
        {Format::X8R8G8B8, {0x10, 0x80, 0xF0, 0x00}, {0xF0, 0x80, 0x10, 0xFF}, 1},
        {Format::R5G6B5, {0x00, 0xF8}, {255, 0, 0, 255}, 1},   // red bits 11-15
        {Format::R5G6B5, {0xE0, 0x07}, {0, 255, 0, 255}, 1},   // green bits 5-10
        {Format::R16F, {0x00, 0x38}, {128, 255, 255, 255}, 1}, // 0.5, others read 1
        // Halves in red, green, blue, alpha order: 1, 0, 0.5, 0.25.
        {Format::A16B16G16R16F,
         {0x00, 0x3C, 0x00, 0x00, 0x00, 0x38, 0x00, 0x34},
         {255, 0, 128, 64},
         1},
    };
    useTextureShaders();
    GpuTexture2D* target = texture2D(4, 4, Format::A8R8G8B8, 1, TextureUsage::RenderTarget);
    ASSERT_TRUE(device->setRenderTarget(target->surface(0)));
    // These are set to the target's size before rect is called, since the rectangle below is given
    // in pixels of the 4x4 target and not of the back buffer.
    viewW = viewH = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        GpuTexture2D* t = texture2D(4, 4, c.format);
        LockedRect lock = t->lockLevel(0);
        // Rows must be tightly packed: 8 bytes for the 16-bit formats, 16 for the 32-bit ones and
        // 32 for the four halves. The copy below still steps by the pitch it was given.
        ASSERT_EQ(lock.pitch, 4 * static_cast<int>(c.texel.size()));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(lock.bits + y * lock.pitch + x * c.texel.size(), c.texel.data(),
                            c.texel.size());
        // The level is unlocked before the texture is bound and drawn, so the draw works from
        // finished contents.
        t->unlockLevel(0);
        device->setTexture(0, t);
        draw(rect(-0.5f, -0.5f, 3.5f, 3.5f, White));
        std::vector<uint8_t> f = device->readPixels(target->surface(0));
        // Byte 20 is the start of pixel (1, 1): (1 * 4 + 1) * 4. One pixel is enough because the
        // level holds a single repeated colour.
        EXPECT_TRUE(near({f[20], f[21], f[22], f[23]}, c.expected, c.tolerance))
            << int(f[20]) << "," << int(f[21]) << "," << int(f[22]) << "," << int(f[23]);
    }
}

TEST_F(TextureTest, Dxt1BlocksUploadWhenS3tcExists) {
    // Created directly and not through the texture2D helper, because a null result is an accepted
    // outcome here: the driver may lack the compressed format.
    auto t = device->createTexture(4, 4, 1, TextureUsage::Static, Format::DXT1);
    if (!t)
        GTEST_SKIP() << "no S3TC on this driver";
    useTextureShaders();
    LockedRect lock = t->lockLevel(0);
    ASSERT_EQ(lock.pitch, 8); // one row of one 4x4 block
    // Colour 0 pure blue (0x001F), colour 1 black, every index 0.
    const uint8_t block[8] = {0x1F, 0x00, 0x00, 0x00, 0, 0, 0, 0};
    // The block is 8 bytes: two 16-bit colours, low byte first, then 2 bits of index for each of
    // the 16 texels. Index 0 selects colour 0, so the whole texture is blue.
    std::memcpy(lock.bits, block, 8);
    t->unlockLevel(0);
    device->setTexture(0, t.get());
    draw(fullScreen(White));
    EXPECT_TRUE(near(pixel(5, 5), {0, 0, 255, 255}));
    // A compressed format must be refused as a render target. The check sits after the skip, so it
    // runs where DXT1 textures can be created.
    EXPECT_EQ(device->createTexture(4, 4, 1, TextureUsage::RenderTarget, Format::DXT5), nullptr);
    // The texture belongs to the local pointer, so it is taken off the sampler before the pointer
    // destroys it at the end of the test.
    device->setTexture(0, nullptr);
}

TEST_F(TextureTest, AddressModesOutsideTheUnitSquare) {
    // Texture 4x1: red, green, blue, white. Sampled at u = -0.125 (texel -1/2) and u = 1.375.
    GpuTexture2D* t = texture2D(4, 1, Format::A8R8G8B8);
    fill(t, 0, {argb(255, 255, 0, 0), argb(255, 0, 255, 0), argb(255, 0, 0, 255), White});
    // The coordinates fall in the middle of texels -1 and 5 (-0.125 * 4 = -0.5 and 1.375 * 4 =
    // 5.5). Wrapping reads texels 3 and 1, mirroring 0 and 2, clamping 0 and 3. Mirroring once
    // reflects -1 onto 0 but clamps 5 to 3, and the border modes give the default border of
    // transparent black.
    struct Case {
        uint32_t mode;
        Rgba below, above;
    } cases[] = {
        {AddressWrap, {255, 255, 255, 255}, {0, 255, 0, 255}},
        {AddressMirror, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {AddressClamp, {255, 0, 0, 255}, {255, 255, 255, 255}},
        {AddressBorder, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {AddressMirrorOnce, {255, 0, 0, 255}, {255, 255, 255, 255}},
    };
    useTextureShaders();
    GpuTexture2D* target = texture2D(4, 4, Format::A8R8G8B8, 1, TextureUsage::RenderTarget);
    ASSERT_TRUE(device->setRenderTarget(target->surface(0)));
    device->setTexture(0, t);
    viewW = viewH = 4;
    // Both ends of a quad carry the same coordinate, so the whole quad samples one point. This one
    // covers columns 0 and 1 of the target, the next covers columns 2 and 3.
    Mesh& below = rect(-0.5f, -0.5f, 1.5f, 3.5f, White, 0.5f, -0.125f, 0.5f, -0.125f, 0.5f);
    Mesh& above = rect(1.5f, -0.5f, 3.5f, 3.5f, White, 0.5f, 1.375f, 0.5f, 1.375f, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        device->setSamplerState(0, SamplerState::AddressU, c.mode);
        // The grey differs from the expected colours, including the border's zeros, so neither a
        // missing quad nor the picture of the previous case can pass.
        device->clear(ClearTarget, argb(255, 9, 9, 9), 1.0f, 0);
        draw(below);
        draw(above);
        std::vector<uint8_t> f = device->readPixels(target->surface(0));
        // Byte 16 is pixel (0, 1), in the left quad; byte 28 below is pixel (3, 1), in the right
        // one.
        EXPECT_TRUE(near({f[16], f[17], f[18], f[19]}, c.below)) << int(f[16]) << int(f[17]);
        EXPECT_TRUE(near({f[28], f[29], f[30], f[31]}, c.above)) << int(f[28]) << int(f[29]);
    }
}

TEST_F(TextureTest, VolumeTextureSampledWithMirrorOnce) {
    // 2x2x4 volume: slice z has colour (z * 80, 255 - z * 80, x * 255).
    auto volume = device->createVolumeTexture(2, 2, 4, 1, TextureUsage::Static, Format::A8R8G8B8);
    ASSERT_NE(volume, nullptr);
    LockedBox box = volume->lockLevel(0);
    // Tight packing is expected: 2 texels of 4 bytes make a row of 8, and 2 rows make a slice of
    // 16.
    ASSERT_EQ(box.rowPitch, 8);
    ASSERT_EQ(box.slicePitch, 16);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                uint32_t c = argb(255, z * 80, 255 - z * 80, x * 255);
                // Slices are the outermost step: texel x = 1, y = 0 of slice 1 lies at byte 16 + 0
                // + 4 = 20.
                std::memcpy(box.bits + z * box.slicePitch + y * box.rowPitch + x * 4, &c, 4);
            }
    volume->unlockLevel(0);
    useTextureShaders("sampler3D", "xyz");
    // The third axis has an address mode of its own, AddressW. If it were left at another mode,
    // the cases with w outside 0 to 1 could read a different slice.
    for (SamplerState s : {SamplerState::AddressU, SamplerState::AddressV, SamplerState::AddressW})
        device->setSamplerState(0, s, AddressMirrorOnce);
    device->setTexture(0, volume.get());
    // Mirroring once takes the absolute value and then clamps. In the third case u = -0.75 becomes
    // 0.75, which is texel 1 of 2, and w = -0.875 becomes 0.875 * 4 = 3.5, slice 3, with the
    // colour (240, 15, 255).
    struct Case {
        float u, w;
        Rgba expected;
    } cases[] = {
        {0.25f, 0.375f, {80, 175, 0, 255}},     // inside: slice 1, x 0
        {-0.25f, -0.375f, {80, 175, 0, 255}},   // mirrored once onto the same texel
        {-0.75f, -0.875f, {240, 15, 255, 255}}, // mirrored to the far end: slice 3, x 1
        {1.75f, 1.875f, {240, 15, 255, 255}},   // beyond 1: clamped to the edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        // The four corners share one coordinate, so the pixel read below is free of interpolation
        // and depends on the address mode alone.
        Mesh& m = mesh({{-1, 1, 0.5f, White, c.u, 0.25f, c.w},
                        {1, 1, 0.5f, White, c.u, 0.25f, c.w},
                        {1, -1, 0.5f, White, c.u, 0.25f, c.w},
                        {-1, -1, 0.5f, White, c.u, 0.25f, c.w}},
                       {0, 1, 2, 0, 2, 3}, 3);
        draw(m);
        EXPECT_TRUE(near(pixel(8, 8), c.expected)) << pixel(8, 8);
    }
    // The volume is owned by this test, so it is unbound before it goes out of scope.
    device->setTexture(0, nullptr);
}

TEST_F(TextureTest, CubeFacesAreSampledByDirection) {
    auto cube = device->createCubeTexture(2, 1, TextureUsage::Static, Format::A8R8G8B8);
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
        LockedRect lock = cube->lockFace(static_cast<CubeFace>(face), 0);
        // Red steps by 40 from face to face, 0 to 200, so a wrong face is told from the right one
        // by its colour.
        uint32_t c = argb(255, face * 40, 0, 0);
        // The index runs over the 2x2 texels row by row: i = 3 is row 1, column 1, at byte pitch +
        // 4.
        for (int i = 0; i < 4; ++i)
            std::memcpy(lock.bits + (i / 2) * lock.pitch + (i % 2) * 4, &c, 4);
        cube->unlockFace(static_cast<CubeFace>(face), 0);
    }
    useTextureShaders("samplerCube", "xyz");
    device->setTexture(0, cube.get());
    // The order must follow the numeric values of CubeFace, because the same index fills a face
    // above and picks its direction here: positive then negative x, y and z.
    float directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        const float* d = directions[face];
        Mesh& m = mesh({{-1, 1, 0.5f, White, d[0], d[1], d[2]},
                        {1, 1, 0.5f, White, d[0], d[1], d[2]},
                        {1, -1, 0.5f, White, d[0], d[1], d[2]},
                        {-1, -1, 0.5f, White, d[0], d[1], d[2]}},
                       {0, 1, 2, 0, 2, 3}, 3);
        draw(m);
        EXPECT_TRUE(near(pixel(8, 8), {face * 40, 0, 0, 255})) << pixel(8, 8);
    }
    device->setTexture(0, nullptr);
}

TEST_F(TextureTest, MipFilterNoneUsesLevelZeroOnly) {
    // Five levels are the full chain of a 16x16 texture: 16, 8, 4, 2 and 1 texels across.
    GpuTexture2D* t = texture2D(16, 16, Format::A8R8G8B8, 5);
    for (int level = 0; level < 5; ++level) {
        int size = 16 >> level;
        fill(t, level,
             std::vector<uint32_t>(static_cast<size_t>(size * size),
                                   argb(255, level * 50, 255 - level * 50, 0)));
    }
    useTextureShaders();
    device->setTexture(0, t);
    Mesh& small = rect(-0.5f, -0.5f, 3.5f, 3.5f, White); // 16 texels onto 4 pixels: level 2
    // Red and green name the level that was read: level 0 is (0, 255) and level 2 is (100, 155).
    // Without a mip filter the minified quad must still read level 0.
    struct Case {
        uint32_t min, mip;
        Rgba expected;
    } cases[] = {
        {FilterPoint, FilterNone, {0, 255, 0, 255}},
        {FilterPoint, FilterPoint, {100, 155, 0, 255}},
        {FilterLinear, FilterLinear, {100, 155, 0, 255}},
        {FilterAnisotropic, FilterPoint, {100, 155, 0, 255}},
    };
    // The quad shrinks the texture equally in both directions, so allowing anisotropy must not
    // change the level: the anisotropic case expects the same colour as the others with a mip
    // filter.
    device->setSamplerState(0, SamplerState::MaxAnisotropy, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.min * 10 + c.mip);
        device->setSamplerState(0, SamplerState::MinFilter, c.min);
        device->setSamplerState(0, SamplerState::MipFilter, c.mip);
        draw(small);
        EXPECT_TRUE(near(pixel(1, 1), c.expected, 4)) << pixel(1, 1);
    }
}

// A texture of one level gives a mip filter nothing to choose from: the sampler issues the
// minification filter without it (a software driver then skips a level of detail per pixel),
// and gives it back when a texture with a mip chain is bound.
TEST_F(TextureTest, MipFilterIsLeftOutForTexturesOfOneLevel) {
    GpuTexture2D* single = texture2D(4, 4, Format::A8R8G8B8);
    GpuTexture2D* chain = texture2D(4, 4, Format::A8R8G8B8, 3);
    fill(single, 0, std::vector<uint32_t>(16, argb(255, 200, 100, 50)));
    // A level has a quarter of the texels of the one before: 16, 4 and 1. The chain is black so
    // that it can't be mistaken for the single-level texture.
    for (int level = 0; level < 3; ++level)
        fill(chain, level,
             std::vector<uint32_t>(static_cast<size_t>(16 >> (2 * level)), argb(255, 0, 0, 0)));
    useTextureShaders();
    Mesh& square = fullScreen(White);
    // Asks OpenGL for the filter of the sampler object on unit 0, so the test sees what was issued
    // and not what the device remembers. The unit is made active first because the binding query
    // answers for the active unit.
    auto issuedMinFilter = [] {
        GLint sampler = 0, filter = 0;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        glGetSamplerParameteriv(static_cast<GLuint>(sampler), GL_TEXTURE_MIN_FILTER, &filter);
        return filter;
    };
    // Neighbouring cases keep the filters and change just the texture, so binding alone has to
    // switch the issued filter. The last case must use the single-level texture, as the pixel
    // check after the loop reads what that case drew.
    struct Case {
        uint32_t min, mip;
        GpuTexture2D* texture;
        GLint issued;
    } cases[] = {
        {FilterLinear, FilterPoint, single, GL_LINEAR},
        {FilterLinear, FilterPoint, chain, GL_LINEAR_MIPMAP_NEAREST},
        {FilterPoint, FilterLinear, single, GL_NEAREST},
        {FilterPoint, FilterLinear, chain, GL_NEAREST_MIPMAP_LINEAR},
        {FilterLinear, FilterLinear, single, GL_LINEAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + "/" + std::to_string(c.mip) +
                     (c.texture == single ? " one level" : " three levels"));
        device->setSamplerState(0, SamplerState::MinFilter, c.min);
        device->setSamplerState(0, SamplerState::MipFilter, c.mip);
        device->setTexture(0, c.texture);
        draw(square);
        // Queried after the draw, so the test holds even if sampler states reach OpenGL as late as
        // the draw itself.
        EXPECT_EQ(issuedMinFilter(), c.issued);
    }
    // The single-level texture still shows.
    EXPECT_TRUE(near(pixel(1, 1), {200, 100, 50, 255})) << pixel(1, 1);
}

// Runs in a process of its own whose driver lacks anisotropic filtering (Mesa drops the
// extensions named in MESA_EXTENSION_OVERRIDE; other drivers keep them and the test still
// holds): an anisotropic sampler then filters without it, and OpenGL reports no error.
class NoAnisotropyTest : public TextureTest {
protected:
    void SetUp() override {} // the device is made in the child process

    // Runs in the child process. Its result becomes the exit code, and the line it prints is what
    // the parent matches.
    bool drawAnisotropic() {
        // Mesa reads this variable when a context is created, so it has to be set before SetUp
        // makes the device.
        setenv("MESA_EXTENSION_OVERRIDE",
               "-GL_EXT_texture_filter_anisotropic -GL_ARB_texture_filter_anisotropic", 1);
        TextureTest::SetUp();
        if (!device)
            return false;
        GpuTexture2D* t = texture2D(2, 2, Format::A8R8G8B8);
        // One colour throughout, so the expected pixel is the same whichever filter the driver
        // ends up using.
        fill(t, 0, std::vector<uint32_t>(4, argb(255, 40, 160, 220)));
        useTextureShaders();
        device->setTexture(0, t);
        device->setSamplerState(0, SamplerState::MinFilter, FilterAnisotropic);
        device->setSamplerState(0, SamplerState::MaxAnisotropy, 16);
        draw(fullScreen(White));
        const bool drawn = near(pixel(8, 8), {40, 160, 220, 255});
        // Both sources must be empty: OpenGL's own error flag and the errors the device has
        // collected.
        const bool clean = glGetError() == GL_NO_ERROR && device->takeErrors().empty();
        // This goes to stderr because the death test matches its pattern against the child's
        // stderr.
        std::fprintf(stderr, "drawn %d clean %d\n", drawn, clean);
        return drawn && clean;
    }
};

TEST_F(NoAnisotropyTest, SamplersFilterWithoutAnisotropyWhenTheDriverLacksIt) {
    // In this style the child starts the test program afresh instead of continuing from a fork, so
    // it doesn't inherit a driver that is already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit leaves without running destructors or exit handlers, so shutting down the driver can't
    // alter the exit code.
    EXPECT_EXIT(std::_Exit(drawAnisotropic() ? 0 : 1), ::testing::ExitedWithCode(0),
                "drawn 1 clean 1");
}

TEST_F(TextureTest, SamplerStatesArePerSamplerIndex) {
    // The last value is the sampler index: a reads sampler 0 and b reads sampler 3. The gap shows
    // that states and textures are matched by index and not by order of declaration.
    ShaderConstant a{"a", "a", ConstantKind::Sampler2D, 1, 1, 1, false, 0};
    ShaderConstant b{"b", "b", ConstantKind::Sampler2D, 1, 1, 1, false, 3};
    // Red shows what sampler 0 read and green what sampler 3 read, both at u = -0.125, half a
    // texel left of the texture. States shared between the samplers would make the two channels
    // equal.
    ShaderCode ps{ShaderStage::Pixel,
                  pixelShaderText("uniform sampler2D a;\nuniform sampler2D b;\n",
                                  "    color = vec4(texture(a, vec2(-0.125, 0.5)).r, "
                                  "texture(b, vec2(-0.125, 0.5)).r, 0.0, 1.0);\n"),
                  {a, b}};
    GpuTexture2D* t = texture2D(4, 1, Format::A8R8G8B8);
    fill(t, 0, {argb(255, 100, 0, 0), 0, 0, argb(255, 200, 0, 0)});
    device->setVertexShader(shader(passVertexShader()));
    device->setPixelShader(shader(ps));
    device->setRenderState(RenderState::CullMode, CullNone);
    device->setTexture(0, t);
    // The same texture is bound to both samplers, so the address mode is the one thing that
    // differs between them.
    device->setTexture(3, t);
    device->setSamplerState(0, SamplerState::AddressU, AddressWrap);  // reads the last texel
    device->setSamplerState(3, SamplerState::AddressU, AddressClamp); // reads the first
    draw(fullScreen(White));
    EXPECT_TRUE(near(pixel(4, 4), {200, 100, 0, 255})) << pixel(4, 4);
}

TEST_F(TextureTest, RenderTargetCopyAndSamplingKeepThePictureUpright) {
    device->setVertexShader(shader(passVertexShader()));
    device->setPixelShader(shader(colorPixelShader()));
    device->setRenderState(RenderState::CullMode, CullNone);
    device->clear(ClearTarget, argb(255, 0, 255, 0), 1.0f, 0);
    draw(rect(0, 0, 16, 8, argb(255, 255, 0, 0))); // top half red
    GpuTexture2D* target = texture2D(8, 8, Format::A8R8G8B8, 1, TextureUsage::RenderTarget);
    ASSERT_TRUE(device->stretchRect(device->backBuffer(), target->surface(0), true));
    std::vector<uint8_t> copy = device->readPixels(target->surface(0));
    EXPECT_TRUE(near({copy[0], copy[1], copy[2], copy[3]}, {255, 0, 0, 255}));
    // The bottom right pixel of the 8x8 copy, (7, 7), at byte 252. It must be green, as an
    // upside-down copy would have red there.
    size_t last = (7 * 8 + 7) * 4;
    EXPECT_TRUE(
        near({copy[last], copy[last + 1], copy[last + 2], copy[last + 3]}, {0, 255, 0, 255}));
    // The stretched seam is filtered linearly: rows 3 and 4 of 8 straddle rows 6-9 of 16.
    EXPECT_TRUE(near({copy[3 * 32], copy[3 * 32 + 1], 0, 255}, {255, 0, 0, 255}));

    // Sampled with v = 0 at the top, the copy shows red at the top again.
    device->setPixelShader(shader(texturePixelShader("sampler2D", "xy")));
    device->setTexture(0, target);
    draw(rect(-0.5f, -0.5f, 15.5f, 15.5f, argb(255, 255, 255, 255)));
    EXPECT_TRUE(near(pixel(8, 1), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(8, 14), {0, 255, 0, 255}));

    // Rendering into the texture: viewport and pixel offset follow the target's size.
    ASSERT_TRUE(device->setRenderTarget(target->surface(0)));
    EXPECT_EQ(device->renderTarget(), target->surface(0));
    // The target is unbound as a texture before it is drawn into: reading a texture while
    // rendering to it is undefined in OpenGL.
    device->setTexture(0, nullptr);
    // Relies on the order in which this test created its shaders: index 1 is the colour pixel
    // shader, after the vertex shader. Creating another shader ahead of it would shift the index.
    device->setPixelShader(shaders[1].get());
    device->clear(ClearTarget, argb(255, 0, 0, 255), 1.0f, 0);
    draw(mesh({{-1, 1, 0.5f, argb(255, 255, 255, 0), 0, 0, 0},
               {0, 1, 0.5f, argb(255, 255, 255, 0), 0, 0, 0},
               {0, 0, 0.5f, argb(255, 255, 255, 0), 0, 0, 0},
               {-1, 0, 0.5f, argb(255, 255, 255, 0), 0, 0, 0}},
              {0, 1, 2, 0, 2, 3}));
    copy = device->readPixels(target->surface(0));
    EXPECT_TRUE(near({copy[0], copy[1], copy[2], copy[3]}, {255, 255, 0, 255}));
    // The quad covers the top left quarter and ends at clip y = 0, halfway down the 8 rows. Row 4
    // is therefore the first below it and keeps the blue of the clear.
    size_t belowQuad = (4 * 8 + 0) * 4;
    EXPECT_TRUE(
        near({copy[belowQuad], copy[belowQuad + 1], copy[belowQuad + 2], 255}, {0, 0, 255, 255}));
    // Static textures cannot be targets; the back buffer comes back.
    GpuTexture2D* plain = texture2D(8, 8, Format::A8R8G8B8);
    EXPECT_FALSE(device->setRenderTarget(plain->surface(0)));
    ASSERT_TRUE(device->setRenderTarget(device->backBuffer()));
    EXPECT_EQ(device->renderTarget(), device->backBuffer());
}

TEST_F(TextureTest, BackBufferLockWritesRowsTopFirst) {
    GpuSurface* back = device->backBuffer();
    EXPECT_EQ(back->format(), Format::X8R8G8B8);
    LockedRect lock = back->lock();
    ASSERT_NE(lock.bits, nullptr);
    ASSERT_EQ(lock.pitch, Width * 4);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // Red encodes the row and green the column, so a flipped or transposed picture gives
            // other values: pixel (3, 12) must read (120, 30, 7). Alpha is written as 0 but reads
            // 255, since the format has no alpha channel.
            uint32_t c = argb(0, y * 10, x * 10, 7);
            std::memcpy(lock.bits + y * lock.pitch + x * 4, &c, 4);
        }
    back->unlock();
    EXPECT_TRUE(near(pixel(0, 0), {0, 0, 7, 255}));
    EXPECT_TRUE(near(pixel(3, 12), {120, 30, 7, 255}));
}

TEST_F(TextureTest, ResetResizesTheBackBufferAndRestoresDefaults) {
    PresentParameters p = device->presentParameters();
    p.backBufferWidth = 32;
    p.backBufferHeight = 8;
    // Moved away from its default so that the check after the reset can see it restored.
    device->setRenderState(RenderState::CullMode, CullNone);
    ASSERT_TRUE(device->reset(p));
    EXPECT_EQ(device->backBuffer()->width(), 32);
    EXPECT_EQ(device->backBuffer()->height(), 8);
    EXPECT_EQ(device->readPixels(device->backBuffer()).size(), 32u * 8u * 4u);
    EXPECT_EQ(device->renderState(RenderState::CullMode), CullCounterClockwise);
    device->clear(ClearTarget, argb(255, 1, 2, 3), 1, 0);
    // Clearing and presenting exercise the new 32x8 back buffer once more after the reset.
    device->present();
    PresentParameters other = p;
    // A reset may change the size but not the window: parameters that name a different window are
    // refused.
    other.window = 999;
    EXPECT_FALSE(device->reset(other));
}

TEST_F(TextureTest, ResourcesOutliveTheirDevice) {
    GpuTexture2D* t = texture2D(4, 4, Format::A8R8G8B8);
    auto buffer = device->createVertexBuffer(64, BufferUsage::Dynamic);
    device->setTexture(0, t);
    // Errors are checked while the device still exists, since the next line destroys it.
    EXPECT_TRUE(device->takeErrors().empty());
    // This resets the smart pointer and so destroys the device; it is not the device's own reset
    // with parameters.
    device.reset(); // textures, buffers and shaders still held
    // Locking, writing and unlocking must keep working on a texture and a buffer whose device is
    // gone.
    fill(t, 0, std::vector<uint32_t>(16, 0));
    std::memset(buffer->lock(), 0, 64);
    buffer->unlock();
}

TEST_F(TextureTest, InvalidTexturesAreRefused) {
    EXPECT_EQ(device->createTexture(0, 4, 1, TextureUsage::Static, Format::A8R8G8B8), nullptr);
    // A 4x4 texture has at most three levels, 4, 2 and 1 texels across, so a fourth is refused.
    // The neighbouring calls try a zero width, an unknown format and a zero depth.
    EXPECT_EQ(device->createTexture(4, 4, 4, TextureUsage::Static, Format::A8R8G8B8), nullptr);
    EXPECT_EQ(device->createTexture(4, 4, 1, TextureUsage::Static, static_cast<Format>(42)),
              nullptr);
    EXPECT_EQ(device->createVolumeTexture(4, 4, 0, 1, TextureUsage::Static, Format::A8R8G8B8),
              nullptr);
    auto t = device->createTexture(4, 4, 3, TextureUsage::Static, Format::A8R8G8B8);
    ASSERT_NE(t, nullptr);
    // Three levels are numbered 0 to 2, so 3 is the first index past the end. It must give null
    // bits and a null surface.
    EXPECT_EQ(t->lockLevel(3).bits, nullptr);
    EXPECT_EQ(t->surface(3), nullptr);
}

} // namespace
