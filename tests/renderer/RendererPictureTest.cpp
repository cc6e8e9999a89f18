// Frames of small scenes drawn by the whole renderer on the OpenGL device, checked by
// properties that hold whatever the driver: where light falls, what fog and glow do, which
// faces show.

#include "RendererFixture.h"

#include "graphics/RenderStateBlock.h"
#include "renderer/LightScissor.h"

namespace KAZ::test {
namespace {

TEST_F(RendererTest, LitFloorIsBrightNearItsLightAndBlackBeyondItsRadius) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    show(litFloor());
    const Frame frame = render();
    // The light stands over the screen centre.
    const double centre = frame.mean(Width / 2 - 5, Height / 2 - 5, Width / 2 + 5, Height / 2 + 5);
    EXPECT_GT(centre, 200) << frame.save("lit_floor");
    EXPECT_LT(frame.mean(0, Height - 6, 6, Height), 3) << frame.save("lit_floor");
    expectMatchesReference(frame, "lit_floor", 8);
}

TEST_F(RendererTest, ScissorLeavesPixelsOutsideTheLightRectangleUntouchedAndCutsNoLight) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    SceneFileData data = litFloor();
    data.tracks[3] = SceneFileData::Track::vec3s({-60, 15, 20}); // off centre, small
    data.tracks[5] = SceneFileData::Track::floats({40});
    show(data);
    const Frame scissored = render();
    // The same frame without the light's contribution: what the light pass must leave alone.
    const float colour[4] = {lights[0]->colour[0], lights[0]->colour[1], lights[0]->colour[2],
                             lights[0]->colour[3]};
    std::fill(lights[0]->colour, lights[0]->colour + 3, 0.0f);
    const Frame dark = render();
    std::copy(colour, colour + 4, lights[0]->colour);
    const LightAnimator& light = *lights[0];
    const float pi = std::acos(-1.0f);
    const LightScissorRect rect =
        LightScissor(light.position, renderer->getCamera()->GetViewMatrix(), light.radius,
                     renderer->getCamera()->GetFieldOfView() * pi / 180.0f, Width, Height);
    ASSERT_TRUE(rect.valid);
    const int left = Width - rect.x - rect.width, right = Width - rect.x;
    const int top = rect.y, bottom = rect.y + rect.height;
    EXPECT_LT(right - left, Width / 2);
    EXPECT_LT(left, Width / 2) << "the light is left of the centre";
    int lit = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const Rgb c = scissored.at(x, y), d = dark.at(x, y);
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            if (!inside) {
                ASSERT_TRUE(c.r == d.r && c.g == d.g && c.b == d.b)
                    << x << "," << y << " " << scissored.save("scissor");
            }
            lit += inside && c.g > d.g + 20;
        }
    EXPECT_GT(lit, 50) << scissored.save("scissor");

    settings.scissorEnabled = 0;
    TearDown();
    SetUp();
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    settings.scissorEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    show(data);
    const Frame whole = render();
    EXPECT_LE(whole.maxDifference(scissored), 2) << whole.save("no_scissor");
}

// Volumetric light in fog: light scattered inside the light's sphere brightens what is seen
// through it, and nothing else. Drawn inside the light's scissor rectangle, the frame is the one
// drawn without a scissor.
TEST_F(RendererTest, VolumetricLightBrightensTheFogAroundItsLightOnly) {
    SceneFileData data = litFloor();
    data.tracks[3] = SceneFileData::Track::vec3s({-60, 15, 20}); // left of the centre, small
    data.tracks[5] = SceneFileData::Track::floats({40});
    data.meshes.push_back({{boxMesh(8)}});
    // One box inside the light's sphere, two on the right half of the screen.
    for (const float x : {-40.0f, 70.0f, 75.0f}) {
        data.objects.push_back({1, 0, static_cast<uint32_t>(data.tracks.size())});
        data.tracks.push_back(
            SceneFileData::Track::transforms(transformKey(x, 8, x > 0 ? -x : 20)));
    }
    struct Drawn {
        Frame frame, withoutVolume;
    };
    auto draw = [&](bool scissor) {
        SetUp();
        settings.glowEnabled = 0;
        settings.scissorEnabled = scissor ? 1 : 0;
        start();
        folder.write("white.tga", whiteTexture());
        show(data);
        renderer->fogDensity = 1.0f / 250.0f;
        const float fog[4] = {0.2f, 0.2f, 0.3f, 1.0f};
        std::copy(fog, fog + 4, renderer->fogColor);
        renderer->volumeLightIntensity = 3.0f;
        Drawn drawn;
        drawn.frame = render();
        renderer->volumeLightIntensity = 0.0f;
        drawn.withoutVolume = render();
        TearDown();
        return drawn;
    };
    TearDown(); // each drawing sets up its own device
    const Drawn scissored = draw(true);
    const Drawn whole = draw(false);
    SetUp();

    // Where the light stands, the fog glows; the right half of the screen is left as it was.
    const Frame& lit = scissored.frame;
    const Frame& plain = scissored.withoutVolume;
    EXPECT_GT(lit.mean(30, 40, 90, 110), plain.mean(30, 40, 90, 110) + 40) << lit.save("volume");
    EXPECT_EQ(lit.mean(Width / 2 + 10, 0, Width, Height),
              plain.mean(Width / 2 + 10, 0, Width, Height))
        << lit.save("volume");
    EXPECT_GT(plain.mean(Width / 2 + 10, 0, Width, Height), 60.0) << plain.save("volume_off");
    EXPECT_LE(whole.frame.maxDifference(lit), 2) << whole.frame.save("volume_no_scissor");
}

// The volumetric light is drawn at reduced size, into a square target of a 4:3 view: the
// scissor rectangle of a small light off to the side still holds all its light there.
TEST_F(RendererTest, VolumetricLightOfASmallLightAsideIsNotCutByItsScissor) {
    SceneFileData data = litFloor();
    data.tracks[3] = SceneFileData::Track::vec3s({75, 12, 40});
    data.tracks[5] = SceneFileData::Track::floats({22});
    auto draw = [&](bool scissor, float intensity) {
        SetUp();
        settings.glowEnabled = 0;
        settings.scissorEnabled = scissor ? 1 : 0;
        start();
        folder.write("white.tga", whiteTexture());
        show(data);
        renderer->fogDensity = 1.0f / 250.0f;
        renderer->volumeLightIntensity = intensity;
        const Frame frame = render();
        TearDown();
        return frame;
    };
    TearDown(); // each drawing sets up its own device
    const Frame scissored = draw(true, 6.0f), whole = draw(false, 6.0f), none = draw(true, 0.0f);
    SetUp();
    // The light is right of the centre: its haze brightens the right half.
    EXPECT_GT(whole.mean(Width / 2, 0, Width, Height), none.mean(Width / 2, 0, Width, Height) + 1)
        << whole.save("volume_aside");
    EXPECT_LE(whole.maxDifference(scissored), 2)
        << whole.save("volume_aside") << " " << scissored.save("volume_aside_scissored");
}

// With the glow on, the in-scattering is darkened by the glow mix like the rest of the frame:
// the glow takes in the frame with the in-scattering added.
TEST_F(RendererTest, GlowTakesTheVolumetricLightInDarkenedByItsMix) {
    SceneFileData data = litFloor();
    data.tracks[5] = SceneFileData::Track::floats({60});
    // Glow settings are applied after start; intensity 0 leaves the glow itself black.
    auto draw = [&](bool glow, float mix) {
        SetUp();
        settings.glowEnabled = glow ? 1 : 0;
        start();
        folder.write("white.tga", whiteTexture());
        show(data);
        renderer->fogDensity = 1.0f / 250.0f;
        renderer->volumeLightIntensity = 3.0f;
        renderer->glowMix = mix;
        renderer->glowIntensity = 0.0f;
        const Frame frame = render();
        TearDown();
        return frame;
    };
    TearDown(); // each drawing sets up its own device
    const Frame plain = draw(false, 0.0f), mixZero = draw(true, 0.0f), half = draw(true, 0.5f);
    SetUp();
    // The haze is there: brighter around the light than at the edges of the frame.
    EXPECT_GT(plain.mean(Width / 2 - 20, Height / 2 - 20, Width / 2 + 20, Height / 2 + 20),
              plain.mean(0, 0, 20, 20) + 20)
        << plain.save("glow_volume_plain");
    EXPECT_LE(mixZero.maxDifference(plain), 2) << mixZero.save("glow_volume_mix0");
    // Half the mix: half of frame and haze (a level of rounding at each of two steps).
    int worst = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const Rgb whole = plain.at(x, y), halved = half.at(x, y);
            worst = std::max({worst, std::abs(2 * halved.r - whole.r),
                              std::abs(2 * halved.g - whole.g), std::abs(2 * halved.b - whole.b)});
        }
    EXPECT_LE(worst, 4) << half.save("glow_volume_mix_half");
}

TEST_F(RendererTest, FogMovesFarPixelsTowardTheFogColour) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    SceneFileData data = litFloor();
    data.tracks[5] = SceneFileData::Track::floats({1000}); // the whole floor lit
    show(data);
    const Frame clear = render();
    renderer->fogColor[2] = 1.0f;
    renderer->fogColor[3] = 1.0f;
    renderer->fogDensity = 1.0f / 150.0f;
    const Frame fogged = render();
    // Near the bottom the floor is about 100 away, near its far edge about 270.
    const Rgb nearClear = clear.at(Width / 2, Height - 8),
              nearFog = fogged.at(Width / 2, Height - 8);
    const Rgb farClear = clear.at(Width / 2, 56), farFog = fogged.at(Width / 2, 56);
    EXPECT_GT(farClear.r, 50) << "the far floor is lit without fog";
    EXPECT_GT(farFog.b - farFog.r, nearFog.b - nearFog.r + 60) << fogged.save("fog");
    EXPECT_LT(farFog.r, farClear.r / 2) << fogged.save("fog");
    EXPECT_GT(nearFog.r, nearClear.r / 2) << fogged.save("fog");
}

// A white emissive square in front of the camera, over a dim lit floor.
SceneFileData emissiveSquare() {
    SceneFileData data = litFloor();
    data.meshes.push_back({{squareMesh(12)}});
    data.materials.push_back(
        {{}, "glowing", {{"diffusemap", "white.tga"}, {"emissivemap", "white.tga"}}});
    data.objects.push_back({1, 1, 6});
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey(0, 30, 40)));
    data.tracks[4] = SceneFileData::Track::vec3s({0.3f, 0.3f, 0.3f});
    data.tracks[5] = SceneFileData::Track::floats({1000});
    data.tracks[1] = SceneFileData::Track::transforms(cameraKey(0, 30, 140, 0, 30, 0));
    return data;
}

// The lit fog blends each pixel toward the fog colour by 1 - exp(-(density x distance)^2), the
// emissive light with the rest: a lit grey emissive square 100 away, fogged at density 1/100,
// keeps exp(-1) of its colour.
TEST_F(RendererTest, FogBlendsLitAndEmissiveLightTowardTheFogColour) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    folder.write("grey.tga", tgaBytes(4, 4, 0xFF505050u));
    SceneFileData data = emissiveSquare();
    data.materials[1].properties = {{"diffusemap", "white.tga"}, {"emissivemap", "grey.tga"}};
    show(data);
    const Frame clear = render();
    const float fog[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    std::copy(fog, fog + 4, renderer->fogColor);
    renderer->fogDensity = 1.0f / 100.0f;
    const Frame fogged = render();
    const Rgb before = clear.at(Width / 2, Height / 2), after = fogged.at(Width / 2, Height / 2);
    ASSERT_GT(before.r, 60) << clear.save("fog_emissive_clear");
    ASSERT_LT(before.r, 250) << clear.save("fog_emissive_clear");
    const float kept = std::exp(-1.0f);
    const int channels[3][2] = {{before.r, after.r}, {before.g, after.g}, {before.b, after.b}};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channels[c][1], channels[c][0] * kept + 255.0f * fog[c] * (1.0f - kept), 3.0f)
            << "channel " << c << " " << fogged.save("fog_emissive");
}

TEST_F(RendererTest, GlowSpreadsEmissiveSurfacesAndMixZeroKeepsTheFrame) {
    settings.volumeLightEnabled = 0;
    settings.glowEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    show(emissiveSquare());
    const Frame plain = render();
    TearDown();
    SetUp();
    settings.volumeLightEnabled = 0;
    settings.glowEnabled = 1;
    start();
    folder.write("white.tga", whiteTexture());
    show(emissiveSquare());
    renderer->glowMix = 0.0f;
    renderer->glowIntensity = 1.5f;
    renderer->glowBlur = 0.15f;
    const Frame glowing = render();
    // The square is white in both; beside it the glow brightens the frame.
    EXPECT_GT(plain.at(Width / 2, Height / 2).sum(), 700);
    int column = Width / 2;
    while (column < Width - 1 && plain.at(column, Height / 2).sum() > 600)
        ++column;
    const int beside = std::min(column + 4, Width - 1);
    EXPECT_GT(glowing.at(beside, Height / 2).sum(), plain.at(beside, Height / 2).sum() + 60)
        << glowing.save("glow");
    // Far from the square, the frame is neither darkened nor brightened with mix 0.
    const Rgb cornerPlain = plain.at(5, Height - 5), cornerGlow = glowing.at(5, Height - 5);
    EXPECT_GT(cornerPlain.sum(), 30);
    EXPECT_NEAR(cornerGlow.sum(), cornerPlain.sum(), 9) << glowing.save("glow");

    // With mix 1 the frame itself goes into the glow and is cleared before the blur comes back.
    renderer->glowMix = 1.0f;
    renderer->glowIntensity = 0.0f;
    const Frame moved = render();
    EXPECT_LT(moved.mean(0, 0, Width, Height), 3) << moved.save("glow_mix1");
}

TEST_F(RendererTest, MirroredNodeShowsItsFrontFaces) {
    // Mirrored through the origin, the floor's front side (and its normal) turns to -y, so it is
    // seen from below; the same floor unmirrored shows its back there and is culled.
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    SceneFileData data = litFloor();
    std::vector<float> mirrored = transformKey();
    mirrored[14] = -1;
    data.tracks[0] = SceneFileData::Track::transforms(mirrored);
    data.tracks[1] = SceneFileData::Track::transforms(cameraKey(0, -80, 160, 0, 0, 0));
    data.tracks[3] = SceneFileData::Track::vec3s({0, -20, 0});
    show(data, "mirrored.f3d");
    EXPECT_EQ(nodes[0]->nodes[0]->transform.sign, -1.0f);
    const Frame frame = render();
    EXPECT_GT(frame.mean(Width / 2 - 5, Height / 2 - 5, Width / 2 + 5, Height / 2 + 5), 150)
        << frame.save("mirrored");

    for (auto& node : nodes[0]->nodes)
        node->transform.sign = 1.0f;
    const Frame back = render();
    EXPECT_LT(back.mean(0, 0, Width, Height), 1) << back.save("unmirrored_from_below");
}

// Two squares side by side facing the camera, the right one turned away; a box behind the
// camera. The camera's file frame looks along its local -z.
TEST_F(RendererTest, SceneCameraLooksAlongItsLocalMinusZAndCullsConsistently) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    SceneFileData data;
    data.meshes.push_back({{squareMesh(10)}});
    data.meshes.push_back({{squareMesh(10, true)}});
    data.materials.push_back(
        {{}, "m", {{"diffusemap", "white.tga"}, {"emissivemap", "white.tga"}}});
    data.objects.push_back({0, 0, 0}); // facing the camera, left
    data.objects.push_back({1, 0, 1}); // facing away, right
    data.objects.push_back({0, 0, 2}); // behind the camera
    data.cameras.push_back({"camera", 3, 4});
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey(-15, 0, 0)));
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey(15, 0, 0)));
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey(0, 0, 150)));
    data.tracks.push_back(SceneFileData::Track::transforms(cameraKey(0, 0, 80, 0, 0, 0)));
    data.tracks.push_back(SceneFileData::Track::floats({0.9424778f}));
    show(data);
    const Frame frame = render();
    const Camera& camera = *renderer->getCamera();
    EXPECT_NEAR(camera.GetForward().z, 1.0f, 1e-5f) << "the file frame's +z points back at the eye";
    EXPECT_TRUE(nodes[0]->nodes[0]->visible);
    EXPECT_TRUE(nodes[1]->nodes[0]->visible);
    EXPECT_FALSE(nodes[2]->nodes[0]->visible) << "behind the camera";
    // Left square (front face) white, right square (back face) culled, picture upright.
    const int leftX = Width / 2 - 27, rightX = Width / 2 + 27;
    EXPECT_GT(frame.at(leftX, Height / 2).sum(), 700) << frame.save("camera");
    EXPECT_LT(frame.at(rightX, Height / 2).sum(), 5) << frame.save("camera");
}

TEST_F(RendererTest, FixedFunctionFrameDrawsLitFoggedAndAdditiveMaterials) {
    settings.useShaders = 0;
    start();
    folder.write("white.tga", whiteTexture());
    SceneFileData data = litFloor();
    data.meshes.push_back({{squareMesh(12)}});
    data.materials.push_back({{}, "add", {{"diffusemap", "white.tga"}, {"additive", "true"}}});
    data.objects.push_back({1, 1, 6});
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey(-60, 20, 0)));
    show(data);
    const Frame frame = render();
    EXPECT_GT(frame.mean(Width / 2 - 3, Height / 2 + 5, Width / 2 + 3, Height / 2 + 10), 150)
        << frame.save("fixed_function");
    EXPECT_LT(frame.mean(0, Height - 6, 6, Height), 10) << frame.save("fixed_function");
    // The additive square, left of the light.
    int additive = 0;
    for (int x = 0; x < Width / 3; ++x)
        additive += frame.at(x, Height / 2 - 10).sum() > 600;
    EXPECT_GT(additive, 5) << frame.save("fixed_function");

    renderer->fogColor[2] = 1.0f;
    renderer->fogDensity = 1.0f / 150.0f;
    const Frame fogged = render();
    EXPECT_GT(fogged.at(Width / 2, 56).b, frame.at(Width / 2, 56).b + 60)
        << fogged.save("fixed_fog");
}

// A checker of 4 x 4 cells of two colours (BGRA words), each cell `cell` texels wide.
std::vector<uint8_t> checker(uint32_t a, uint32_t b, int cell = 1) {
    const int side = 4 * cell;
    std::vector<uint8_t> bytes = tgaBytes(uint16_t(side), uint16_t(side), a);
    for (int i = 0; i < side * side; ++i)
        if ((i / side / cell + i % side / cell) % 2)
            for (int k = 0; k < 4; ++k)
                bytes[18 + i * 4 + k] = uint8_t(b >> (8 * k));
    return bytes;
}

// A floor with normal and specular maps under three coloured lights, and a row of boxes:
// additive, alpha-tested, double-sided, wireframe, animated, multi-material and emissive.
SceneFileData everyKind() {
    SceneFileData data;
    using P = SceneFileData::Properties;
    data.meshes.push_back({{floorMesh(100, 16)}});
    data.meshes.push_back({{boxMesh(8)}});
    SceneFileData::SubMesh top = boxMesh(8, 0), bottom = boxMesh(5, 1);
    for (auto& v : bottom.vertices)
        v.position[1] -= 10;
    data.meshes.push_back({{top, bottom}});
    data.materials = {
        {{},
         "floor",
         P{{"diffusemap", "white.tga"},
           {"normalmap", "normal.tga"},
           {"specularmap", "white.tga"},
           {"shininess", "0.4"}}},
        {{},
         "additive",
         P{{"diffusemap", "blue.tga"}, {"diffusecolor", "255 255 255"}, {"additive", "true"}}},
        {{},
         "cutout",
         P{{"diffusemap", "holes.tga"}, {"diffusecolor", "255 255 255"}, {"alphatested", "true"}}},
        {{},
         "twosided",
         P{{"diffusemap", "white.tga"}, {"diffusecolor", "255 255 255"}, {"doublesided", "true"}}},
        {{},
         "wire",
         P{{"diffusemap", "white.tga"}, {"diffusecolor", "255 255 255"}, {"wireframe", "true"}}},
        {{}, "animated", P{{"diffusemap", "frame.tga"}, {"diffusecolor", "255 255 255"}}},
        {{},
         "glowing",
         P{{"diffusemap", "white.tga"},
           {"diffusecolor", "255 255 255"},
           {"emissivemap", "blue.tga"}}},
        {{3, 5}, "", P{}},
    };
    data.cameras.push_back({"camera", 0, 1});
    data.tracks.push_back(SceneFileData::Track::transforms(cameraKey(0, 60, 150, 0, 10, 0)));
    data.tracks.push_back(SceneFileData::Track::floats({0.9424778f}));
    data.objects.push_back({0, 0, 2});
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey()));
    const uint32_t boxMaterials[7] = {1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 7; ++i) {
        data.objects.push_back(
            {i == 6 ? 2u : 1u, boxMaterials[i], static_cast<uint32_t>(data.tracks.size())});
        data.tracks.push_back(
            SceneFileData::Track::transforms(transformKey(-75.0f + 25 * i, 20, 0)));
    }
    const float colours[3][3] = {{1, 0.6f, 0.5f}, {0.5f, 1, 0.6f}, {0.6f, 0.6f, 1}};
    for (int l = 0; l < 3; ++l) {
        const uint32_t first = static_cast<uint32_t>(data.tracks.size());
        data.tracks.push_back(SceneFileData::Track::vec3s({-50.0f + 50 * l, 35, 30}));
        data.tracks.push_back(
            SceneFileData::Track::vec3s({colours[l][0], colours[l][1], colours[l][2]}));
        data.tracks.push_back(SceneFileData::Track::floats({110}));
        data.lights.push_back({first, first + 1, first + 2});
    }
    return data;
}

void writeEveryKindTextures(TempFolder& folder) {
    folder.write("white.tga", tgaBytes(4, 4, 0xFFFFFFFFu));
    folder.write("blue.tga", tgaBytes(4, 4, 0xFF4060FFu));
    folder.write("normal.tga", checker(0xFF8080FFu, 0xFFA080E0u));
    // Cells of four texels: the demo's settings drop a mipmap level, and cells of one would
    // average to half alpha everywhere, which the alpha test cuts whole.
    folder.write("holes.tga", checker(0xFFFFFFFFu, 0x00FFFFFFu, 4));
    folder.write("red.tga", tgaBytes(4, 4, 0xFFFF0000u));
    folder.write("green.tga", tgaBytes(4, 4, 0xFF00FF00u));
    const std::string list = "1 red.tga green.tga";
    folder.write("frame.anm", std::vector<uint8_t>(list.begin(), list.end()));
}

TEST_F(RendererTest, EveryMaterialKindRendersThroughTheShaderPath) {
    start();
    writeEveryKindTextures(folder);
    show(everyKind());
    const Frame first = render();
    EXPECT_GT(first.mean(0, 0, Width, Height), 40) << first.save("every_kind");
    // The animated box shows its red frame, then its green one a second later.
    int x = 0, y = 0;
    screenPoint({25, 20, 8}, x, y);
    const Rgb red = first.at(x, y);
    const Frame later = render(1.0f);
    const Rgb green = later.at(x, y);
    EXPECT_GT(red.r, red.g + 30) << first.save("every_kind");
    EXPECT_GT(green.g, green.r + 30) << later.save("every_kind_later");
    expectMatchesReference(first, "every_kind", 8);
}

TEST_F(RendererTest, EveryMaterialKindRendersThroughTheFixedFunctionPath) {
    settings.useShaders = 0;
    start();
    writeEveryKindTextures(folder);
    show(everyKind());
    const Frame frame = render();
    EXPECT_GT(frame.mean(0, 0, Width, Height), 30) << frame.save("every_kind_fixed");
    int x = 0, y = 0;
    screenPoint({-75, 20, 8}, x, y); // the additive box adds its blue
    EXPECT_GT(frame.at(x, y).b, 100) << frame.save("every_kind_fixed");
}

// Pass-state and shading faults, each shown on a small frame.

// The floor of litFloor with the material `properties`, its light's colour and place given.
SceneFileData floorWith(SceneFileData::Properties properties, Vector3 light, float colour) {
    SceneFileData data = litFloor();
    data.materials[0].properties = std::move(properties);
    data.tracks[3] = SceneFileData::Track::vec3s({light.x, light.y, light.z});
    data.tracks[4] = SceneFileData::Track::vec3s({colour, colour, colour});
    return data;
}

// A node reached by more lights than one draw takes is drawn once for each group of lights
// (eight, then the rest; the volumetric light six, then the rest); the light is the sum of the
// light of each alone, drawn by the one-light programs. A bump-mapped specular floor uses every
// input of the many-light programs; the volumetric light is the frame with it less the frame
// without.
TEST_F(RendererTest, ManyLightsOnANodeAddUpToEachLightAlone) {
    constexpr int Count = 11;
    auto scene = [](int only) {
        SceneFileData data = litFloor();
        data.materials[0].properties = {{"diffusemap", "white.tga"},
                                        {"normalmap", "normal.tga"},
                                        {"specularmap", "white.tga"},
                                        {"shininess", "0.3"}};
        data.lights.clear();
        for (int i = 0; i < Count; ++i) {
            if (only >= 0 && i != only)
                continue;
            const float angle = 6.2831853f * float(i) / float(Count);
            const uint32_t first = static_cast<uint32_t>(data.tracks.size());
            data.lights.push_back({first, first + 1, first + 2});
            data.tracks.push_back(SceneFileData::Track::vec3s(
                {45.0f * std::cos(angle), 12.0f + float(i), 45.0f * std::sin(angle)}));
            data.tracks.push_back(SceneFileData::Track::vec3s(
                {0.3f + 0.05f * float(i % 3), 0.25f + 0.02f * float(i), 0.45f - 0.02f * float(i)}));
            data.tracks.push_back(SceneFileData::Track::floats({70.0f + 3.0f * float(i)}));
        }
        return data;
    };
    for (const bool volumetric : {false, true}) {
        SCOPED_TRACE(volumetric ? "volumetric light" : "lighting");
        const std::string name = volumetric ? "many_volume_lights" : "many_lights";
        auto draw = [&](int only) {
            SetUp();
            settings.glowEnabled = 0;
            settings.volumeLightEnabled = volumetric ? 1 : 0;
            settings.maxLightsPerObject = -1;
            start();
            folder.write("white.tga", whiteTexture());
            folder.write("normal.tga", tgaBytes(4, 4, 0xFFA080E0u));
            show(scene(only));
            Frame frame;
            if (volumetric) {
                renderer->fogDensity = 1.0f / 400.0f;
                renderer->volumeLightIntensity = 1.5f;
                frame = render();
                renderer->volumeLightIntensity = 0.0f;
                const Frame without = render();
                for (size_t p = 0; p < frame.rgba.size(); ++p)
                    frame.rgba[p] =
                        static_cast<uint8_t>(std::max(0, frame.rgba[p] - without.rgba[p]));
            } else {
                frame = render();
            }
            TearDown();
            return frame;
        };
        TearDown(); // each drawing sets up its own device
        const Frame all = draw(-1);
        Frame sum = draw(0);
        for (int i = 1; i < Count; ++i) {
            const Frame one = draw(i);
            for (size_t p = 0; p < sum.rgba.size(); ++p)
                sum.rgba[p] = static_cast<uint8_t>(std::min(255, sum.rgba[p] + one.rgba[p]));
        }
        SetUp();
        // Lit where the lights stand, and nowhere saturated (so the sum is a fair comparison).
        EXPECT_GT(all.mean(Width / 4, Height / 2, 3 * Width / 4, Height), 60) << all.save(name);
        int brightest = 0;
        for (size_t p = 0; p < sum.rgba.size(); ++p)
            if (p % 4 != 3)
                brightest = std::max<int>(brightest, sum.rgba[p]);
        EXPECT_LT(brightest, 255) << sum.save(name + "_sum");
        // Each of the eleven one-light frames rounds once (twice for the volumetric light,
        // which measured 6 where a light of the six-light program misplaced gave 16).
        EXPECT_LE(all.maxDifference(sum), volumetric ? 8 : Count / 2 + 1)
            << all.save(name) << " " << sum.save(name + "_sum");
    }
}

// The depth pre-pass of an alpha-tested material lays down depth only: with no light in reach
// the surface stays black instead of showing its unlit texture.
TEST_F(RendererTest, AlphaTestedSurfaceOutOfEveryLightStaysBlack) {
    settings.glowEnabled = 0;
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    show(floorWith({{"diffusemap", "white.tga"}, {"alphatested", "true"}}, {0, 20, 0}, 0.0f));
    const Frame frame = render();
    EXPECT_LT(frame.mean(0, Height / 2, Width, Height), 1.0) << frame.save("alpha_tested_dark");
}

// Volumetric light falls on alpha-tested surfaces as on any other (an opaque texture, so the
// two floors are the same surface).
TEST_F(RendererTest, AlphaTestedSurfacesGetVolumetricLight) {
    auto frames = [&](bool alphaTested) {
        SetUp();
        settings.glowEnabled = 0;
        start();
        folder.write("white.tga", whiteTexture());
        SceneFileData::Properties properties{{"diffusemap", "white.tga"}};
        if (alphaTested)
            properties.push_back({"alphatested", "true"});
        show(floorWith(properties, {0, 20, 0}, 1.0f));
        renderer->fogDensity = 1.0f / 200.0f;
        renderer->volumeLightIntensity = 2.0f;
        const Frame frame = render();
        TearDown();
        return frame;
    };
    TearDown();
    const Frame plain = frames(false);
    const Frame alphaTested = frames(true);
    SetUp();
    EXPECT_LE(alphaTested.maxDifference(plain), 2) << alphaTested.save("alpha_tested_volume");
}

// A white floor with a white specular map and `shininess`, lit by one light, drawn on a device
// of its own (the fixture's is torn down before and set up again after).
class SpecularFloorTest : public RendererTest {
protected:
    Frame specularFloor(const char* shininess, Vector3 light, float colour) {
        TearDown();
        SetUp();
        settings.glowEnabled = 0;
        settings.volumeLightEnabled = 0;
        settings.specularEnabled = 1;
        start();
        folder.write("white.tga", whiteTexture());
        show(floorWith(
            {{"diffusemap", "white.tga"}, {"specularmap", "white.tga"}, {"shininess", shininess}},
            light, colour));
        const Frame frame = render();
        TearDown();
        SetUp();
        return frame;
    }
};

// No highlight from a light below the surface, whatever the shininess (0 included).
TEST_F(SpecularFloorTest, NoSpecularLightFromBehindTheSurface) {
    for (const char* shininess : {"0.1", "0"}) {
        SCOPED_TRACE(shininess);
        const Frame frame = specularFloor(shininess, {0, -2, 0}, 1.0f);
        EXPECT_LT(frame.mean(0, 0, Width, Height), 1.0) << frame.save("specular_behind");
    }
}

// A whole specular exponent is built by repeated squaring, any other by pow: the two give the
// same highlight, and the exponent still shapes it.
TEST_F(SpecularFloorTest, WholeAndFractionalSpecularExponentsGiveTheSameHighlight) {
    EXPECT_EQ(wholeSpecularPower(0.6f * 100.0f), 60);
    EXPECT_EQ(wholeSpecularPower(0.0f), 0);
    EXPECT_EQ(wholeSpecularPower(255.0f), 255);
    for (float exponent : {256.0f, 50.5f, 50.002f, -1.0f, std::nanf("")})
        EXPECT_FALSE(wholeSpecularPower(exponent)) << exponent;

    auto frame = [&](const char* shininess) { return specularFloor(shininess, {0, 20, 0}, 0.3f); };
    // 7, 50 and 255 take every bit of the squaring; the fractional ones miss by 0.002.
    const Frame seven = frame("0.07"), sevenAndABit = frame("0.07002");
    const Frame fifty = frame("0.5"), fiftyAndABit = frame("0.50002");
    const Frame most = frame("2.55"), mostAndABit = frame("2.55002");
    EXPECT_LE(seven.maxDifference(sevenAndABit), 1) << seven.save("specular_7");
    EXPECT_LE(fifty.maxDifference(fiftyAndABit), 1) << fifty.save("specular_50");
    EXPECT_LE(most.maxDifference(mostAndABit), 1) << most.save("specular_255");
    EXPECT_GT(seven.maxDifference(fifty), 20) << seven.save("specular_7");
    EXPECT_GT(fifty.maxDifference(most), 20) << most.save("specular_255");
}

// An alpha-tested emissive surface, drawn last in the glow, leaves no alpha test behind: a fade
// overlay at half strength still darkens the frame by half.
TEST_F(RendererTest, FadeAtHalfStrengthDarkensPastAnAlphaTestedEmissiveSurface) {
    settings.volumeLightEnabled = 0;
    start();
    folder.write("white.tga", whiteTexture());
    SceneFileData data = emissiveSquare();
    data.materials[1].properties.push_back({"alphatested", "true"});
    show(data);
    const Frame unfaded = render();

    // The demo timeline's fade overlay: the vertex colour and alpha, blended over the frame.
    ColourQuad fade(0.0f, 0.5f);
    RenderStateBlock* states = fade.pass.EnableRenderStates();
    states->SetRenderState(RenderState::SourceBlend, BlendFactor::SourceAlpha);
    states->SetRenderState(RenderState::DestinationBlend, BlendFactor::InverseSourceAlpha);
    states->SetRenderState(RenderState::CullMode, CullMode::None);
    states->SetRenderState(RenderState::DepthTest, 0u);
    states->SetRenderState(RenderState::DepthWrite, 0u);
    renderer->getScreenQuadBatch()->AddQuad(&fade.quad);
    const Frame faded = render();
    renderer->getScreenQuadBatch()->RemoveQuad(&fade.quad);

    const double before = unfaded.mean(0, 0, Width, Height);
    const double after = faded.mean(0, 0, Width, Height);
    EXPECT_GT(before, 30.0) << unfaded.save("fade_unfaded");
    EXPECT_NEAR(after, before / 2.0, before * 0.05) << faded.save("fade_half");
}

} // namespace
} // namespace KAZ::test
