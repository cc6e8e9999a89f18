/*
 * Tests surfaces, volumes and textures by calling them and comparing dimensions, pixel bytes and
 * logged device calls with expected values. The surface tests check each fast downsampling path
 * against a slow per-pixel filter written here, and demand identical bytes rather than a
 * tolerance. The texture tests create their objects through a recording device, whose log shows
 * which uploads and binds took place and with what arguments. Texture tests follow one order:
 * Create, write level 0, Build, then inspect the levels.
 */
#include "graphics/Texture.h"
#include "core/Exception.h"
#include "graphics/DownsampleKernels.h"
#include "graphics/RenderSystem.h"
#include "graphics/Surface.h"
#include "graphics/Volume.h"
#include "support/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace KAZ {
namespace {

using test::RecordingModule;

// Passes when the call throws an Exception whose three fields all match exactly, so the wording of
// messages is part of what the tests pin down. A call that returns normally is recorded as a
// failure without ending the test, and an exception of another type is not caught here and leaves
// the helper.
void expectError(const std::function<void()>& call, const std::string& module,
                 const std::string& error, const std::string& description) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << error;
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, module);
        EXPECT_EQ(e.error, error);
        EXPECT_EQ(e.description, description);
    }
}

// The box filter exactly as described, one pixel at a time through GetPixel/SetPixel.
void referenceDownsample(const Surface& source, Surface& destination) {
    // Halving rounds down but a side of 1 stays 1. A 5x3 source gives 2x1, and its last column and
    // last row are never read.
    const int32_t w = source.GetWidth() == 1 ? 1 : source.GetWidth() / 2;
    const int32_t h = source.GetHeight() == 1 ? 1 : source.GetHeight() / 2;
    destination.Allocate(source.GetFormat(), w, h);
    // With a side of 1 there is no neighbour to read, so the offset becomes 0 and the same pixel
    // is sampled twice. Otherwise the furthest column read is 2 * (w - 1) + 1, which stays inside
    // the source for odd widths too.
    const int32_t dx = source.GetWidth() == 1 ? 0 : 1;
    const int32_t dy = source.GetHeight() == 1 ? 0 : 1;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const PixelColor p[4] = {
                source.GetPixel(2 * x, 2 * y), source.GetPixel(2 * x + dx, 2 * y),
                source.GetPixel(2 * x, 2 * y + dy), source.GetPixel(2 * x + dx, 2 * y + dy)};
            // The total relies on a default PixelColor being zero in all four channels. Float
            // addition depends on order, so changing the order of the four samples could change
            // the last bit and with it the stored byte that the kernels are compared against.
            PixelColor sum;
            for (const PixelColor& c : p) {
                sum.red += c.red;
                sum.green += c.green;
                sum.blue += c.blue;
                sum.alpha += c.alpha;
            }
            destination.SetPixel(
                {sum.red * 0.25f, sum.green * 0.25f, sum.blue * 0.25f, sum.alpha * 0.25f}, x, y);
        }
    }
}

// Copies the whole buffer, so a comparison also covers the unused fourth byte of X8R8G8B8 pixels.
std::vector<uint8_t> bytesOf(const Surface& s) {
    return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetSize());
}

TEST(SurfaceTest, AllocateComputesPitchAndSize) {
    struct Case {
        PixelFormat format;
        int32_t width, height, pitch;
        uint32_t size;
    };
    // Rows are packed without padding: three 2-byte pixels give a pitch of 6, not 8, and five rows
    // make 30 bytes. DXT1 and a zero width both report a pitch and size of 0, yet the requested
    // format is still stored.
    const Case cases[] = {{FormatR5G6B5, 3, 5, 6, 30},
                          {FormatX8R8G8B8, 4, 2, 16, 32},
                          {FormatA16B16G16R16F, 2, 2, 16, 32},
                          {FormatDXT1, 8, 8, 0, 0},
                          {FormatA8R8G8B8, 0, 7, 0, 0}};
    for (const Case& c : cases) {
        Surface s;
        s.Allocate(c.format, c.width, c.height);
        EXPECT_EQ(s.GetPitch(), c.pitch);
        EXPECT_EQ(s.GetSize(), c.size);
        EXPECT_EQ(s.GetFormat(), c.format);
    }
    Surface s;
    EXPECT_THROW(s.Allocate(FormatA8R8G8B8, -1, 4), Exception);
    // 65536 * 65536 * 4 is 2^34, which wraps to 0 in 32 bits. The size therefore has to be checked
    // in a wider type, or this request would pass for an empty surface.
    EXPECT_THROW(s.Allocate(FormatA8R8G8B8, 65536, 65536), Exception); // 16 GiB
}

// A refused size leaves the surface as it was, pixels included.
TEST(SurfaceTest, RefusedAllocateKeepsTheOldPixels) {
    Surface s;
    s.Allocate(FormatA8R8G8B8, 2, 3);
    s.SetPixel({1, 0, 0, 1}, 1, 2);
    // Each refused call also asks for a different format, so an Allocate that stored the format or
    // a dimension before checking the size would be caught by the checks below.
    const std::pair<int32_t, int32_t> refused[] = {{-1, 4}, {4, -1}, {65536, 65536}};
    for (const auto& [width, height] : refused) {
        EXPECT_THROW(s.Allocate(FormatR16F, width, height), Exception) << width << " x " << height;
        EXPECT_EQ(s.GetFormat(), FormatA8R8G8B8);
        EXPECT_EQ(s.GetWidth(), 2);
        EXPECT_EQ(s.GetHeight(), 3);
        EXPECT_EQ(s.GetPitch(), 8);
        EXPECT_EQ(s.GetSize(), 24u);
        ASSERT_NE(s.GetData(), nullptr);
        EXPECT_EQ(s.GetPixel(1, 2).red, 1.0f);
    }
}

TEST(SurfaceTest, DownsampleOfOneByFourAveragesPairsCountedTwice) {
    Surface source;
    source.Allocate(FormatA8R8G8B8, 1, 4);
    const uint8_t values[4] = {10, 30, 100, 201};
    for (int32_t y = 0; y < 4; ++y)
        std::memset(source.GetData() + 4 * y, values[y], 4);
    Surface destination;
    source.Downsample(&destination);
    ASSERT_EQ(destination.GetWidth(), 1);
    ASSERT_EQ(destination.GetHeight(), 2);
    EXPECT_EQ(destination.GetData()[0], 20);  // (10 + 10 + 30 + 30) / 4
    // The fraction is dropped when the average is stored, so 150.5 becomes 150.
    EXPECT_EQ(destination.GetData()[4], 150); // (100 + 100 + 201 + 201) / 4 = 150.5
    // A null destination has to be accepted quietly; the test passes here simply by not crashing.
    source.Downsample(nullptr);
}

TEST(SurfaceTest, DownsampleReallocatesADestinationOfTheWrongShape) {
    Surface source;
    source.Allocate(FormatR16F, 8, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 8; ++x)
            source.SetPixel({static_cast<float>(x + 8 * y), 0, 0, 1}, x, y);
    Surface destination;
    // The destination already has the right 4x1 dimensions and differs in format alone, so
    // comparing sizes would not be enough to trigger the reallocation.
    destination.Allocate(FormatA8R8G8B8, 4, 1);
    source.Downsample(&destination);
    EXPECT_EQ(destination.GetFormat(), FormatR16F);
    EXPECT_EQ(destination.GetWidth(), 4);
    EXPECT_EQ(destination.GetHeight(), 1);
    // Column 1 reads source columns 2 and 3 of both rows. The average, 6.5, is exact in a 16-bit
    // float, which is why plain equality works.
    EXPECT_EQ(destination.GetPixel(1, 0).red, (2 + 3 + 10 + 11) / 4.0f);

    // Downsampling into itself filters a copy instead of reading freed pixels.
    source.Downsample(&source);
    EXPECT_EQ(source.GetWidth(), 4);
    EXPECT_EQ(source.GetPixel(3, 0).red, (6 + 7 + 14 + 15) / 4.0f);
}

// The 32-bit formats take vector kernels; each must give the bytes of the per-pixel filter,
// including the float rounding that makes some exact averages come out one lower.
std::vector<std::pair<const char*, kernels::Downsample32Function>> kernelsToTest() {
    std::vector<std::pair<const char*, kernels::Downsample32Function>> out = {
        {"scalar", kernels::Downsample32Scalar}};
    // The scalar kernel is always listed, while a vector kernel is added only if its getter
    // returns non-null. A passing run therefore says nothing about a kernel that was left out.
    if (kernels::Downsample32Sse2())
        out.emplace_back("sse2", kernels::Downsample32Sse2());
    if (kernels::Downsample32Avx512())
        out.emplace_back("avx512", kernels::Downsample32Avx512());
    return out;
}

// Checks the public Surface::Downsample first, then calls each kernel directly, so a faulty kernel
// is reported by name even if Surface::Downsample did not pick it.
void expectKernelsMatchReference(const Surface& source) {
    Surface reference;
    referenceDownsample(source, reference);
    Surface viaSurface;
    source.Downsample(&viaSurface);
    EXPECT_EQ(bytesOf(viaSurface), bytesOf(reference)) << "Surface::Downsample";
    // The kernels are called directly only when full 2x2 blocks exist. Sources one pixel wide or
    // high are covered by the Surface::Downsample check above.
    if (source.GetWidth() < 2 || source.GetHeight() < 2)
        return;
    for (const auto& [name, kernel] : kernelsToTest()) {
        // The filler makes output bytes that a kernel fails to write show up as a mismatch instead
        // of passing as zeros.
        std::vector<uint8_t> out(reference.GetSize(), 0xCD);
        // The sizes passed are those of the destination, not the source. The last argument marks
        // the fourth byte as unused, and that byte must still equal what SetPixel stores in the
        // reference.
        kernel(source.GetData(), static_cast<size_t>(source.GetPitch()), out.data(),
               static_cast<size_t>(reference.GetPitch()), reference.GetWidth(),
               reference.GetHeight(), source.GetFormat() == FormatX8R8G8B8);
        EXPECT_EQ(out, bytesOf(reference)) << name;
    }
}

TEST(SurfaceTest, FastPathsMatchThePerPixelFilterByteForByte) {
    // The fixed seed gives the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(1234);
    for (PixelFormat format : {FormatA8R8G8B8, FormatX8R8G8B8}) {
        // Destination widths of 3, 9 and 15 are not multiples of four and exercise leftover pixels
        // after whole vectors. The list also has odd sides, where a column or row is ignored, and
        // sides of 1.
        for (auto [width, height] : {std::pair{64, 64},
                                     {2, 2},
                                     {6, 10},
                                     {1, 8},
                                     {16, 1},
                                     {5, 3},
                                     {18, 4},
                                     {9, 2},
                                     {30, 6}}) {
            SCOPED_TRACE(std::to_string(format) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            Surface source;
            source.Allocate(format, width, height);
            for (uint32_t i = 0; i < source.GetSize(); ++i)
                source.GetData()[i] = static_cast<uint8_t>(random());
            // Byte quads whose float sum lands just below an exact average, one of them only
            // when the products are not fused into the additions.
            const uint8_t tricky[2][4] = {{0, 2, 255, 255}, {255, 188, 73, 0}};
            // Quad q fills columns 2q and 2q + 1 of the first two rows, so it is written only if
            // both columns and a second row exist. The exact averages are (0 + 2 + 255 + 255) / 4
            // = 128 and (255 + 188 + 73 + 0) / 4 = 129. An integer average would return those,
            // while the float filter can land just under and store one less.
            for (int q = 0; q < 2 && 2 * q + 1 < width && height >= 2; ++q) {
                for (int c = 0; c < 4; ++c) {
                    uint8_t* p = source.GetData() + 8 * q + c;
                    p[0] = tricky[q][0];
                    p[4] = tricky[q][1];
                    p[source.GetPitch()] = tricky[q][2];
                    p[source.GetPitch() + 4] = tricky[q][3];
                }
            }
            expectKernelsMatchReference(source);
        }
    }
}

TEST(SurfaceTest, FastPathsMatchOnEveryPairOfByteValues) {
    // Every (a, b) pair of one row against a sweep of the other row, per channel in different
    // arrangements.
    Surface source;
    source.Allocate(FormatA8R8G8B8, 512, 512);
    uint8_t* data = source.GetData();
    for (int32_t y = 0; y < 512; ++y) {
        for (int32_t x = 0; x < 512; ++x) {
            uint8_t* p = data + y * source.GetPitch() + 4 * x;
            // Halving x and y keeps a and b constant inside each 2x2 block, so destination pixel
            // (a, b) tests exactly one pair and the 256x256 result covers all 65536.
            const uint8_t a = static_cast<uint8_t>(x / 2);
            const uint8_t b = static_cast<uint8_t>(y / 2);
            const bool odd = x & 1;
            // For a = 10 and b = 20 this channel holds 20, 10 in the even row and 235, 245 in the
            // odd one. The sum is 510 for every pair, so the average stays at 127.5 while the
            // addends vary. The other channels give averages that change with the pair.
            p[0] = (y & 1) ? static_cast<uint8_t>(255 - (odd ? a : b)) : (odd ? a : b);
            p[1] = odd ? static_cast<uint8_t>(255 - a) : static_cast<uint8_t>(a + b);
            p[2] = static_cast<uint8_t>((y & 1) ? a ^ b : b);
            p[3] = static_cast<uint8_t>(odd ? a : 255 - b);
        }
    }
    expectKernelsMatchReference(source);
}

TEST(VolumeTest, FillVisitsXInnermostAndDownsampleAveragesEightVoxels) {
    Volume volume;
    // A voxel takes 8 bytes here, so a row is 4 * 8 = 32, a slice 2 * 32 = 64 and the volume 2 *
    // 64 = 128 bytes.
    volume.Allocate(FormatA16B16G16R16F, 4, 2, 2);
    EXPECT_EQ(volume.GetRowPitch(), 32);
    EXPECT_EQ(volume.GetSlicePitch(), 64);
    EXPECT_EQ(volume.GetSize(), 128u);
    int calls = 0;
    volume.Fill([&](Volume& v, int32_t x, int32_t y, int32_t z) {
        EXPECT_EQ(&v, &volume);
        // A slice holds 4 * 2 = 8 voxels, so this index matches the running call count only if x
        // changes fastest, then y, then z.
        EXPECT_EQ(x + 4 * y + 8 * z, calls++);
        return PixelColor{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                          1.0f};
    });
    EXPECT_EQ(calls, 16);
    const PixelColor v = volume.GetVoxel(3, 1, 1);
    EXPECT_EQ(v.red, 3.0f);
    EXPECT_EQ(v.green, 1.0f);
    EXPECT_EQ(v.blue, 1.0f);

    Volume half;
    volume.Downsample(&half);
    ASSERT_EQ(half.GetWidth(), 2);
    ASSERT_EQ(half.GetHeight(), 1);
    ASSERT_EQ(half.GetDepth(), 1);
    EXPECT_EQ(half.GetVoxel(1, 0, 0).red, 2.5f); // x 2 and 3
    EXPECT_EQ(half.GetVoxel(1, 0, 0).green, 0.5f);
    EXPECT_EQ(half.GetVoxel(1, 0, 0).blue, 0.5f);

    // A dimension of 1 stays 1 and counts its voxel twice.
    Volume quarter;
    half.Downsample(&quarter);
    EXPECT_EQ(quarter.GetWidth(), 1);
    EXPECT_EQ(quarter.GetDepth(), 1);
    // The two voxels along x hold 0.5 and 2.5, which average to 1.5.
    EXPECT_EQ(quarter.GetVoxel(0, 0, 0).red, 1.5f);

    volume.Fill(nullptr); // nothing happens
    EXPECT_EQ(volume.GetVoxel(3, 1, 1).red, 3.0f);
}

TEST(VolumeTest, AllocateRejectsNonPowerOfTwoSizes) {
    Volume volume;
    expectError([&] { volume.Allocate(FormatA8R8G8B8, 4, 3, 4); }, "KAZ Graphics (Volume)",
                "Non Power of two", "Trying to create a non power of two volume.");
    // Zero is accepted as a dimension and gives an empty volume, for which Fill must never call
    // back. The refused call before it does not stop the same object from being allocated.
    volume.Allocate(FormatA8R8G8B8, 0, 4, 1);
    EXPECT_EQ(volume.GetSize(), 0u);
    int calls = 0;
    volume.Fill([&](Volume&, int32_t, int32_t, int32_t) {
        ++calls;
        return PixelColor{};
    });
    EXPECT_EQ(calls, 0);
}

// Each test gets a fresh module and so its own log. The textures are locals of the test body,
// owned through unique_ptr, and are therefore destroyed before the module that created them.
class TextureTest : public ::testing::Test {
protected:
    std::unique_ptr<Texture2D> texture2D() {
        return std::unique_ptr<Texture2D>(module.device().CreateTexture2D());
    }
    RecordingModule module;
};

TEST_F(TextureTest, CreateChecksPowerOfTwoAndRefusesASecondCall) {
    auto texture = texture2D();
    // Width 96 is the invalid side. The refused call must leave the texture uncreated, because the
    // next Create on the same object has to succeed.
    expectError([&] { texture->Create(FormatA8R8G8B8, UsageStatic, 96, 64, false); },
                "KAZ Graphics (Texture2D)", "Non Power of two",
                "Trying to create a non power of two surface.");
    texture->Create(FormatA8R8G8B8, UsageDynamic, 256, 0, true); // zero passes
    // Create makes level 0 alone even when mipmaps are requested; the rest of the chain appears in
    // Build.
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    EXPECT_EQ(texture->GetUsage(), UsageDynamic);
    EXPECT_EQ(texture->GetType(), TextureType2D);
    expectError([&] { texture->Create(FormatA8R8G8B8, UsageStatic, 4, 4, false); },
                "KAZ Graphics (Texture2D)", "Texture already created",
                "Cannot recreate a texture.");
}

TEST_F(TextureTest, BuildCompletesTheMipChainAndDropsLevels) {
    struct Case {
        int32_t width, height, drop;
        size_t levels;
        int32_t topWidth, topHeight;
    };
    // The level count follows the longer side: 256 halves down to 1 in 9 levels, and dropping 2
    // leaves 7 with 64x16 on top. A drop of 5 on a 3-level chain keeps the 1x1 level, and a
    // negative drop counts as zero.
    const Case cases[] = {
        {256, 64, 0, 9, 256, 64}, {256, 64, 2, 7, 64, 16},
        {1, 1, 0, 1, 1, 1},       {4, 4, 5, 1, 1, 1}, // never drops the last level
        {8, 2, -3, 4, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto texture = texture2D();
        texture->Create(FormatX8R8G8B8, UsageStatic, c.width, c.height, true);
        // Clearing the log after Create allows the whole log to be compared below, which proves
        // that Build uploads exactly once, with the level count and top size left after dropping.
        module.log().clear();
        texture->Build(c.drop);
        ASSERT_EQ(texture->GetLevelCount(), c.levels);
        EXPECT_EQ(texture->GetLevel(0)->GetWidth(), c.topWidth);
        EXPECT_EQ(texture->GetLevel(0)->GetHeight(), c.topHeight);
        EXPECT_EQ(module.log().calls,
                  std::vector<std::string>{"Texture2D::Build(" + std::to_string(c.levels) + "," +
                                           std::to_string(c.topWidth) + "," +
                                           std::to_string(c.topHeight) + ")"});
    }
}

TEST_F(TextureTest, TheChainOf256By64HasTheDocumentedSizes) {
    auto texture = texture2D();
    texture->Create(FormatA8R8G8B8, UsageStatic, 256, 64, true);
    // Averaging equal bytes must return the same byte. A loss of one per level would add up over
    // the eight halvings and show in the smallest levels.
    std::memset(texture->GetLevel(0)->GetData(), 0x80, texture->GetLevel(0)->GetSize());
    texture->Build(0);
    const int32_t sizes[9][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                                 {8, 2},    {4, 1},    {2, 1},   {1, 1}};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(texture->GetLevel(i)->GetWidth(), sizes[i][0]) << i;
        EXPECT_EQ(texture->GetLevel(i)->GetHeight(), sizes[i][1]) << i;
        EXPECT_EQ(texture->GetLevel(i)->GetData()[0], 0x80) << i;
    }
    EXPECT_EQ(texture->GetLevel(9), nullptr);
}

TEST_F(TextureTest, RebuildRecomputesTheLevelsFromLevelZero) {
    auto texture = texture2D();
    texture->Create(FormatA8R8G8B8, UsageStatic, 4, 4, true);
    std::memset(texture->GetLevel(0)->GetData(), 10, texture->GetLevel(0)->GetSize());
    texture->Build(0);
    EXPECT_EQ(texture->GetLevel(2)->GetData()[0], 10);
    std::memset(texture->GetLevel(0)->GetData(), 200, texture->GetLevel(0)->GetSize());
    texture->Build(0);
    // The second Build must replace the old levels: the count stays at 3 instead of growing, and
    // the 1x1 level holds 200 rather than the earlier 10.
    ASSERT_EQ(texture->GetLevelCount(), 3u);
    EXPECT_EQ(texture->GetLevel(2)->GetData()[0], 200);
}

TEST_F(TextureTest, WithoutMipMapsOrBeforeCreateNothingIsAdded) {
    auto texture = texture2D();
    texture->Build(0); // before Create: no upload either
    EXPECT_TRUE(module.log().starting("Texture2D::Build").empty());
    texture->Create(FormatA8R8G8B8, UsageRenderTarget, 64, 64, false);
    texture->Build(0);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    texture->SetAsRenderTarget();
    texture->Bind(3);
    // Only the newest log entry is compared, so whatever SetAsRenderTarget records does not matter
    // here.
    EXPECT_EQ(module.log().calls.back(), "Texture2D::Bind(3)");
}

TEST_F(TextureTest, Texture3DChainFollowsWidthAndHeightOnly) {
    std::unique_ptr<Texture3D> texture(module.device().CreateTexture3D());
    // Depth 6 is the one invalid side, which shows that depth is checked as well. As with 2D
    // textures, the refused call leaves the object free for the Create that follows.
    expectError([&] { texture->Create(FormatX8R8G8B8, UsageStatic, 4, 4, 6, true); },
                "KAZ Graphics (Texture3D)", "Non Power of two",
                "Trying to create a non power of two texture.");
    texture->Create(FormatX8R8G8B8, UsageStatic, 4, 4, 16, true);
    texture->GetLevel(0)->Fill([](Volume&, int32_t, int32_t, int32_t z) {
        return PixelColor{z / 15.0f, 0, 0, 1};
    });
    texture->Build();
    ASSERT_EQ(texture->GetLevelCount(), 3u); // from max(4, 4); the depth of 16 does not count
    EXPECT_EQ(texture->GetLevel(2)->GetWidth(), 1);
    // Depth is halved along with the other sides, 16 to 8 to 4, and the chain ends once width and
    // height reach 1, so the last level need not be a single voxel.
    EXPECT_EQ(texture->GetLevel(2)->GetDepth(), 4);
    EXPECT_EQ(texture->GetType(), TextureType3D);
    EXPECT_TRUE(module.log().contains("Texture3D::Build(3,4,4,16)"));
    expectError([&] { texture->Create(FormatX8R8G8B8, UsageStatic, 4, 4, 4, true); },
                "KAZ Graphics (Texture3D)", "Texture already created",
                "Cannot recreate a texture.");
}

TEST_F(TextureTest, CubeFacesGetTheirOwnMipChains) {
    std::unique_ptr<TextureCube> cube(module.device().CreateTextureCube());
    EXPECT_EQ(cube->GetType(), TextureTypeCube);
    cube->Create(FormatA8R8G8B8, UsageStatic, 4, true);
    for (int32_t face = 0; face < TextureCube::FaceCount; ++face) {
        Surface* s = cube->GetFace(0, face);
        // Each face gets its own value, from 0 up to 200 for face 5, so a chain built from the
        // wrong face would show in the last level.
        std::memset(s->GetData(), 40 * face, s->GetSize());
    }
    cube->Build();
    ASSERT_EQ(cube->GetLevelCount(), 3u);
    for (int32_t face = 0; face < TextureCube::FaceCount; ++face)
        EXPECT_EQ(cube->GetFace(2, face)->GetData()[0], 40 * face);
    // The first argument is the level and the second the face. Either one out of range gives null;
    // a cube of side 4 has levels 0 to 2.
    EXPECT_EQ(cube->GetFace(0, 6), nullptr);
    EXPECT_EQ(cube->GetFace(3, 0), nullptr);
    EXPECT_TRUE(module.log().contains("TextureCube::Build(3,4)"));
    EXPECT_THROW(cube->Create(FormatA8R8G8B8, UsageStatic, 4, true), Exception);
}

} // namespace
} // namespace KAZ
