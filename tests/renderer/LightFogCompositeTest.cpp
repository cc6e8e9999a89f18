// Frames where a light, the fog or a composite of the renderer meets the edge of its range: a
// light of no size, light brighter than the frame holds in fog, and the states a frame leaves
// for the screen quads drawn after it.

#include "RendererFixture.h"

#include "graphics/RenderStateBlock.h"

namespace KAZ::test {
namespace {

// A light of radius 0 (a radius track can reach it) or next to it adds nothing, and leaves the
// light of the lights drawn with it alone: lighting and volumetric light alike.
TEST_F(RendererTest, LightOfNoRadiusAddsNothingToTheLightsDrawnWithIt) {
    auto draw = [&](bool volumetric, float radiusB) {
        SetUp();
        settings.glowEnabled = 0;
        settings.volumeLightEnabled = volumetric ? 1 : 0;
        start();
        folder.write("white.tga", whiteTexture());
        SceneFileData data = litFloor();
        data.tracks[5] = SceneFileData::Track::floats({60});
        if (radiusB >= 0.0f) {
            // Light B stands on the floor in view, beside A: both light the floor's one draw.
            const uint32_t first = static_cast<uint32_t>(data.tracks.size());
            data.lights.push_back({first, first + 1, first + 2});
            data.tracks.push_back(SceneFileData::Track::vec3s({30, 15, 10}));
            data.tracks.push_back(SceneFileData::Track::vec3s({1, 0.5f, 0.5f}));
            data.tracks.push_back(SceneFileData::Track::floats({radiusB}));
        }
        show(data);
        renderer->fogDensity = 1.0f / 250.0f;
        renderer->volumeLightIntensity = 3.0f;
        const Frame frame = render();
        TearDown();
        return frame;
    };
    TearDown(); // each drawing sets up its own device
    for (const bool volumetric : {false, true}) {
        const Frame alone = draw(volumetric, -1.0f);
        EXPECT_GT(alone.mean(Width / 2 - 10, Height / 2 - 10, Width / 2 + 10, Height / 2 + 10), 150)
            << alone.save("no_radius_alone");
        for (const float radius : {0.0f, 1e-4f}) {
            const Frame both = draw(volumetric, radius);
            EXPECT_LE(both.maxDifference(alone), 1)
                << (volumetric ? "volumetric, " : "lighting, ") << "radius " << radius << ": "
                << both.save("no_radius_with_b") << " " << alone.save("no_radius_alone");
        }
    }
    SetUp();
}

// A square 100 ahead of the camera, lit straight on by a light of radius 1000 (and glowing grey
// with `emissive`), in fog of density 1/100: at the screen's centre the fog keeps exp(-1) of
// the surface. The lights and the emissive light are held by the 8-bit frame, which clips them
// at 1, before the fog is blended over them.
TEST_F(RendererTest, FogBlendsOverLightClippedAtOne) {
    const float fogColour[3] = {0.2f, 0.4f, 0.6f};
    const float kept = std::exp(-1.0f);
    struct Case {
        bool emissive;
        float level; // the light on the square, in units of a full channel
    };
    const Case cases[] = {{false, 0.5f}, {false, 1.0f}, {false, 2.0f},
                          {true, 0.5f},  {true, 1.0f},  {true, 2.0f}};
    TearDown(); // each material sets up its own device
    for (const bool emissive : {false, true}) {
        SetUp();
        settings.glowEnabled = 0;
        settings.volumeLightEnabled = 0;
        start();
        folder.write("white.tga", whiteTexture());
        folder.write("grey.tga", tgaBytes(4, 4, 0xFF505050u));
        SceneFileData data = litFloor();
        data.meshes.push_back({{squareMesh(12)}});
        data.materials.push_back(
            {{}, "square", {{"diffusemap", "white.tga"}, {"diffusecolor", "255 255 255"}}});
        if (emissive)
            data.materials.back().properties.push_back({"emissivemap", "grey.tga"});
        data.objects.push_back({1, 1, 6});
        data.tracks.push_back(SceneFileData::Track::transforms(transformKey(0, 30, 40)));
        data.tracks[1] = SceneFileData::Track::transforms(cameraKey(0, 30, 140, 0, 30, 0));
        data.tracks[3] = SceneFileData::Track::vec3s({0, 30, 90});
        data.tracks[5] = SceneFileData::Track::floats({1000});
        show(data);
        LightAnimator& light = *lights.front();
        auto centre = [&](float colour) {
            std::fill(light.colour, light.colour + 3, colour);
            const Frame frame = render();
            return std::pair{frame.at(Width / 2, Height / 2), frame};
        };
        // The emissive light alone, and a quarter of the light alone, unfogged.
        const int glow = centre(0.0f).first.r;
        const int quarter = centre(0.25f).first.r - glow;
        ASSERT_GT(quarter, 30);
        ASSERT_LT(glow + quarter, 200);
        for (const Case& c : cases) {
            if (c.emissive != emissive)
                continue;
            renderer->fogDensity = 0.0f;
            const float colour = 0.25f * c.level * 255.0f / static_cast<float>(quarter);
            renderer->fogDensity = 1.0f / 100.0f;
            std::copy(fogColour, fogColour + 3, renderer->fogColor);
            renderer->fogColor[3] = 1.0f;
            const auto [fogged, frame] = centre(colour);
            const float lit = std::min(1.0f, (static_cast<float>(glow) / 255.0f + c.level));
            const int channels[3] = {fogged.r, fogged.g, fogged.b};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(channels[k], 255.0f * (lit * kept + fogColour[k] * (1.0f - kept)), 3.0f)
                    << (emissive ? "emissive, " : "") << "light " << c.level << ", channel " << k
                    << ": " << frame.save("fog_over_light");
            renderer->fogDensity = 0.0f;
        }
        TearDown();
    }
    SetUp();
}

// The screen quads come after the glow and the composites that add the volumetric light: a
// quad whose pass sets no blending is added (ONE, ONE) to the frame, as after the described
// glow, whichever of them ran last.
TEST_F(RendererTest, ScreenQuadAfterTheCompositesIsAddedToTheFrame) {
    struct Case {
        bool glow, volumetric;
    };
    TearDown(); // each case sets up its own device
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.glow ? "glow" : "no glow") +
                     (c.volumetric ? ", volumetric light" : ""));
        SetUp();
        settings.glowEnabled = c.glow ? 1 : 0;
        settings.volumeLightEnabled = c.volumetric ? 1 : 0;
        start();
        folder.write("white.tga", whiteTexture());
        SceneFileData data = litFloor();
        data.tracks[4] = SceneFileData::Track::vec3s({0.6f, 0.6f, 0.6f});
        show(data);
        renderer->fogDensity = 1.0f / 400.0f;
        renderer->volumeLightIntensity = 2.0f;
        const Frame before = render();

        // Texture stages only: the vertex colour, with the states the frame left.
        ColourQuad colour(0.25f, 1.0f);
        renderer->getScreenQuadBatch()->AddQuad(&colour.quad);
        const Frame after = render();
        renderer->getScreenQuadBatch()->RemoveQuad(&colour.quad);

        EXPECT_GT(before.mean(Width / 2 - 10, Height / 2 - 10, Width / 2 + 10, Height / 2 + 10),
                  100)
            << before.save("quad_after_before");
        int worst = 0;
        for (size_t i = 0; i < before.rgba.size(); ++i)
            if (i % 4 != 3)
                worst = std::max(
                    worst, std::abs(int(after.rgba[i]) - std::min(255, int(before.rgba[i]) + 64)));
        EXPECT_LE(worst, 2) << after.save("quad_after") << " " << before.save("quad_after_before");
        TearDown();
    }
    SetUp();
}

// A node reached by n lights is drawn in draws of up to eight (every many-light program in
// turn, and more than two draws for 17), in fog: the frame is the one a shader set of one light
// per draw gives (tests/demo/described_shaders), light by light clipped into the frame before
// the fog.
TEST_F(RendererTest, LightsPerNodeInFogMatchOneLightPerDraw) {
    auto scene = [](int count) {
        SceneFileData data = litFloor();
        data.materials[0].properties = {{"diffusemap", "white.tga"},
                                        {"normalmap", "normal.tga"},
                                        {"specularmap", "white.tga"},
                                        {"shininess", "0.3"}};
        data.lights.clear();
        for (int i = 0; i < count; ++i) {
            const float angle = 6.2831853f * float(i) / float(count);
            const uint32_t first = static_cast<uint32_t>(data.tracks.size());
            data.lights.push_back({first, first + 1, first + 2});
            data.tracks.push_back(SceneFileData::Track::vec3s(
                {45.0f * std::cos(angle), 12.0f + float(i % 5), 45.0f * std::sin(angle)}));
            const float level = 2.0f / float(count);
            data.tracks.push_back(SceneFileData::Track::vec3s(
                {level * (0.8f + 0.1f * float(i % 3)), level * 0.7f, level * 0.9f}));
            data.tracks.push_back(SceneFileData::Track::floats({70.0f + 2.0f * float(i)}));
        }
        return data;
    };
    const std::string described = std::string(KAZ_SOURCE_DIR) + "/tests/demo/described_shaders/";
    TearDown(); // each drawing sets up its own device
    for (const int count : {2, 7, 8, 9, 16, 17}) {
        const auto [many, manyPaths] = drawInFog(scene(count), {});
        const auto [single, singlePaths] = drawInFog(scene(count), described);
        EXPECT_TRUE(manyPaths.lightsPerDraw && !singlePaths.lightsPerDraw);
        EXPECT_GT(many.mean(Width / 4, Height / 2, 3 * Width / 4, Height), 60)
            << many.save("lights_in_fog");
        // Each one-light draw rounds to the frame's levels once.
        EXPECT_LE(many.maxDifference(single), count / 2 + 2)
            << count << " lights: " << many.save("lights_in_fog") << " "
            << single.save("lights_in_fog_one_a_draw");
    }
    SetUp();
}

// Surfaces lit in one draw are laid down with their light, nearest first; the others (here one
// lit by eleven lights, in two draws) come from the depth pre-pass, their light added after.
// Either kind hides the other where it is nearer: the frame is the one a shader set of one light
// per draw gives.
TEST_F(RendererTest, SurfacesLaidDownWithTheirLightAndByThePrePassHideEachOther) {
    auto scene = [] {
        SceneFileData data = litFloor();
        data.meshes.push_back({{squareMesh(30)}});
        data.meshes.push_back({{squareMesh(14)}});
        data.meshes.push_back({{squareMesh(14)}});
        // A square far back, one before it lit by ten small lights of its own besides the main
        // light, which reaches all three, and one before that overlapping it.
        const float places[3][3] = {{0, 30, -20}, {-12, 30, 30}, {14, 30, 70}};
        for (uint32_t i = 0; i < 3; ++i) {
            data.objects.push_back({i + 1, 0, static_cast<uint32_t>(data.tracks.size())});
            data.tracks.push_back(SceneFileData::Track::transforms(
                transformKey(places[i][0], places[i][1], places[i][2])));
        }
        data.tracks[1] = SceneFileData::Track::transforms(cameraKey(0, 30, 140, 0, 30, 0));
        data.tracks[3] = SceneFileData::Track::vec3s({10, 40, 100});
        data.tracks[5] = SceneFileData::Track::floats({400});
        for (int i = 0; i < 10; ++i) {
            const uint32_t first = static_cast<uint32_t>(data.tracks.size());
            data.lights.push_back({first, first + 1, first + 2});
            data.tracks.push_back(SceneFileData::Track::vec3s(
                {-16.0f + 2.0f * float(i % 5), 26.0f + 4.0f * float(i / 5), 42.0f}));
            data.tracks.push_back(SceneFileData::Track::vec3s({0.1f, 0.05f * float(i % 3), 0.08f}));
            data.tracks.push_back(SceneFileData::Track::floats({16}));
        }
        return data;
    };
    TearDown(); // each drawing sets up its own device
    const auto [fast, fastPaths] = drawInFog(scene(), {});
    const auto [single, singlePaths] =
        drawInFog(scene(), std::string(KAZ_SOURCE_DIR) + "/tests/demo/described_shaders/");
    SetUp();
    EXPECT_TRUE(fastPaths.litDepthPass && !singlePaths.litDepthPass);
    EXPECT_GT(fast.mean(0, 0, Width, Height), 60) << fast.save("laid_down_and_pre_pass");
    // Each one-light draw of the eleven lights rounds to the frame's levels once.
    EXPECT_LE(fast.maxDifference(single), 6) << fast.save("laid_down_and_pre_pass") << " "
                                             << single.save("laid_down_and_pre_pass_described");
}

} // namespace
} // namespace KAZ::test
