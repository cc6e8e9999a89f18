// Copyright the project authors, licensed as the rest of this repository.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/Exception.h"
#include "demo/generator/Image.h"
#include "demo/generator/Textures.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "scene/SceneTestSupport.h"

namespace KAZ::demo {
namespace {

TEST(DemoTextureTest, TgaIsWhatThePlayersLoaderReads) {
    Image image(2, 4);
    image.at(0, 0) = {1.0f, 0.5f, 0.0f, 1.0f};
    image.at(1, 3) = {0.0f, 0.0f, 1.0f, 0.0f};
    const std::vector<uint8_t> bytes = encodeTga(image);
    ASSERT_EQ(bytes.size(), 18u + 2 * 4 * 4);
    EXPECT_EQ(bytes[2], 2);  // uncompressed true colour
    EXPECT_EQ(bytes[12], 2); // width
    EXPECT_EQ(bytes[14], 4); // height
    EXPECT_EQ(bytes[16], 32);
    // First row in the file is the top row: B, G, R, A.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 18, bytes.begin() + 22)),
              (std::vector<uint8_t>{0, 128, 255, 255}));

    test::TempFolder folder;
    folder.write("t.tga", bytes);
    test::TestHost host(folder.prefix());
    TextureObject* texture = host.getTexture("t.tga");
    ASSERT_EQ(texture->GetFrameCount(), 1u);
    const Surface* top = texture->GetFrame(0.0f)->GetLevel(0);
    ASSERT_EQ(top->GetWidth(), 2);
    const PixelColor first = top->GetPixel(0, 0);
    EXPECT_NEAR(first.red, 1.0f, 1e-6f);
    EXPECT_NEAR(first.green, 128.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(first.blue, 0.0f, 1e-6f);
    const PixelColor last = top->GetPixel(1, 3);
    EXPECT_NEAR(last.blue, 1.0f, 1e-6f);
    EXPECT_NEAR(last.alpha, 0.0f, 1e-6f);
}

TEST(DemoTextureTest, SidesThatAreNotPowersOfTwoAreRefused) {
    for (auto [w, h] : {std::pair{96, 64}, std::pair{64, 0}, std::pair{3, 4}})
        EXPECT_THROW(encodeTga(Image(w, h)), Exception) << w << " x " << h;
}

// Green means "up the picture" (toward row 0) and red "to the right", as the tangents of the
// meshes expect.
TEST(DemoTextureTest, NormalMapTiltsAwayFromRisingHeight) {
    struct Case {
        const char* name;
        std::function<float(int, int)> height;
        float r, g; // expected sign of (channel - 0.5)
    };
    const Case cases[] = {
        {"flat", [](int, int) { return 0.5f; }, 0, 0},
        {"rising right", [](int x, int) { return std::sin(float(x) * 0.1f) * 0.2f + 0.5f; }, -1, 0},
        {"rising up", [](int, int y) { return std::sin(-float(y) * 0.1f) * 0.2f + 0.5f; }, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image height(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                height.at(x, y).r = c.height(x, y);
        // Sample where the slopes of the sine ramps are positive (around x or y = 0 mod 63).
        const Colour n = normalMapFromHeight(height, 4.0f).at(1, 1);
        auto sign = [](float v) {
            return std::fabs(v - 0.5f) < 1e-4f ? 0.0f : (v > 0.5f ? 1.0f : -1.0f);
        };
        EXPECT_EQ(sign(n.r), c.r);
        EXPECT_EQ(sign(n.g), c.g);
        EXPECT_GT(n.b, 0.75f);
    }
}

// Textures repeat across walls. Each recipe repeats its pattern an even number of times, so
// the step from the last column (row) back to the first must match the step across the
// middle line, pixel for pixel, up to the noise.
TEST(DemoTextureTest, RecipesTileWithoutSeams) {
    const std::pair<const char*, std::function<SurfaceMaps()>> recipes[] = {
        {"brick", [] { return brickWall(128, 1); }},
        {"metal",
         [] {
             return metalPanels(128, {0.8f, 0.8f, 0.8f, 1}, 2);
         }},
        {"floor", [] { return floorTiles(128, 3); }},
        {"stone", [] { return flutedStone(128, 4); }},
        {"marble", [] { return marble(128, 5); }},
        {"ceiling",
         [] {
             return lightPanels(128, {1, 1, 1, 1}, 7);
         }},
    };
    for (const auto& [name, make] : recipes) {
        SCOPED_TRACE(name);
        const SurfaceMaps maps = make();
        for (const Image* image : {&maps.diffuse, &maps.normal, &maps.specular}) {
            const int n = image->width(), h = n / 2;
            auto step = [&](int x0, int y0, int x1, int y1) {
                const Colour a = image->at(x0, y0), b = image->at(x1, y1);
                return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
            };
            float seamX = 0, seamY = 0, inside = 0;
            for (int k = 0; k < n; ++k) {
                seamX += std::fabs(step(n - 1, k, 0, k) - step(h - 1, k, h, k));
                seamY += std::fabs(step(k, n - 1, k, 0) - step(k, h - 1, k, h));
                for (int j = 0; j + 1 < n; ++j)
                    inside += step(j, k, j + 1, k) + step(k, j, k, j + 1);
            }
            const float meanStep = inside / float(2 * n * (n - 1));
            EXPECT_LE(seamX / float(n), meanStep + 0.02f);
            EXPECT_LE(seamY / float(n), meanStep + 0.02f);
        }
    }
}

TEST(DemoTextureTest, NoiseIsPeriodicAndBounded) {
    for (float x : {0.3f, 1.7f, 5.5f}) {
        for (float y : {0.1f, 2.9f}) {
            const float v = fractalNoise(x, y, 8, 4, 42);
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            EXPECT_NEAR(fractalNoise(x + 8.0f, y, 8, 4, 42), v, 1e-5f);
            EXPECT_NEAR(fractalNoise(x, y - 8.0f, 8, 4, 42), v, 1e-5f);
        }
    }
    EXPECT_NE(fractalNoise(0.3f, 0.1f, 8, 4, 42), fractalNoise(0.3f, 0.1f, 8, 4, 43));
}

TEST(DemoTextureTest, CutOutsAndAnimationFramesDifferWhereTheyShould) {
    const SurfaceMaps g = grate(64, 1);
    int holes = 0, solid = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            (g.diffuse.at(x, y).a < 0.5f ? holes : solid) += 1;
    EXPECT_GT(holes, 64 * 64 / 3);
    EXPECT_GT(solid, 64 * 64 / 8);

    // The plasma loops: frame 16 of 16 is frame 0 again, neighbours differ.
    auto difference = [](const Image& a, const Image& b) {
        float d = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                d += std::fabs(a.at(x, y).r - b.at(x, y).r);
        return d / float(a.width() * a.height());
    };
    EXPECT_LT(difference(plasmaFrame(32, 0, 16), plasmaFrame(32, 16, 16)), 1e-4f);
    EXPECT_GT(difference(plasmaFrame(32, 0, 16), plasmaFrame(32, 1, 16)), 0.02f);
}

} // namespace
} // namespace KAZ::demo
