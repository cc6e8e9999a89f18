// The renderer's set-up and frame on the recording device: glow targets, attenuation map, the
// effects each kind of material gets, and what the passes hand to the device.

#include <gtest/gtest.h>

#include "RecordingDevice.h"
#include "RecordingStates.h"
#include "core/EngineSettings.h"
#include "core/Exception.h"
#include "graphics/Camera.h"
#include "graphics/Effect.h"
#include "graphics/RenderQueue.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "graphics/Volume.h"
#include "renderer/SceneRenderer.h"
#include "scene/NodeAnimator.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SceneTestSupport.h"

#include <algorithm>
#include <cmath>

namespace KAZ {
namespace {

using test::RecordingGpuProgram;

struct SetupTest : ::testing::Test {
    void start(EngineSettings s = demoSettings()) {
        renderer.shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        renderer.assetFolder = folder.prefix();
        renderer.initialise(&module.device(), s);
    }

    static RecordingGpuProgram& program(Effect* effect, bool vertex) {
        EffectPass* pass = effect->GetPass(0);
        return dynamic_cast<RecordingGpuProgram&>(vertex ? *pass->GetVertexProgram()
                                                         : *pass->GetPixelProgram());
    }
    static bool option(Effect* effect, const std::string& name, bool value) {
        const std::string line = "static const bool " + name + " = " + (value ? "true" : "false");
        return program(effect, false).source.find(line) != std::string::npos;
    }
    static bool bindsPixel(Effect* effect, const char* name) {
        EffectPass* pass = effect->GetPass(0);
        GpuProgramParameter* wanted = pass->GetPixelProgram()->GetParameter(name);
        for (int i = 0; i < pass->GetPixelParameterCount(); ++i)
            if (wanted && pass->GetPixelParameter(i) == wanted)
                return true;
        return false;
    }

    test::RecordingModule module;
    test::TempFolder folder;
    SceneRenderer renderer;
};

// How the renderer finds which faster passes a shader set offers: a function definition of
// that name, not a mention in a comment, a longer name or a variable.
TEST(ShaderDefinesTest, FindsFunctionsOnlyWhereTheSourceDefinesThem) {
    const std::string source = "// ps_screen (not here)\n"
                               "/* float4 ps_distance(float2 t) : COLOR0 */\n"
                               "float ps_compositeVolume;\n"
                               "float4 ps_composite2(float4 c : COLOR0) : COLOR0 { return c; }\n"
                               "float4 ps_composite (float4 c : COLOR0) : COLOR0 { return c; }\n";
    const std::pair<const char*, bool> cases[] = {
        {"ps_composite", true}, {"ps_composite2", true},       {"ps_screen", false},
        {"ps_distance", false}, {"ps_compositeVolume", false}, {"composite", false},
    };
    for (const auto& [name, defined] : cases)
        EXPECT_EQ(shaderDefines(source, name), defined) << name;
}

TEST_F(SetupTest, GlowTargetsArePowersOfTwoFromTheScreenSize) {
    struct Case {
        uint32_t width, height;
        uint8_t highQuality;
        int32_t glowWidth, glowHeight;
    };
    const Case cases[] = {{800, 600, 0, 128, 128},  {800, 600, 1, 256, 256},
                          {640, 480, 0, 128, 64},   {1024, 768, 1, 512, 256},
                          {1024, 768, 0, 256, 128}, {4096, 4096, 1, 1024, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " hq " << int(c.highQuality));
        EngineSettings s = demoSettings();
        s.screenWidth = c.width;
        s.screenHeight = c.height;
        s.highQuality = c.highQuality;
        SceneRenderer fresh;
        fresh.shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        fresh.initialise(&module.device(), s);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(fresh.getGlowTarget(i)->GetWidth(), c.glowWidth);
            EXPECT_EQ(fresh.getGlowTarget(i)->GetHeight(), c.glowHeight);
            EXPECT_EQ(fresh.getGlowTarget(i)->GetUsage(), UsageRenderTarget);
        }
    }
}

TEST_F(SetupTest, FixedFunctionPathReadsNoShaderAndBuildsNoGlow) {
    EngineSettings s = demoSettings();
    s.useShaders = 0;
    renderer.shaderFolder = "/nonexistent/";
    renderer.initialise(&module.device(), s);
    EXPECT_EQ(renderer.getGlowTarget(0), nullptr);
    EXPECT_EQ(renderer.getDepthQueue(), nullptr);
    EXPECT_NE(renderer.getAdditiveQueue(), nullptr);
    EXPECT_EQ(module.log().count("CreateGpuProgram"), 0u);
}

TEST_F(SetupTest, MissingShaderFileEndsStartUpNamingTheFile) {
    renderer.shaderFolder = folder.prefix();
    try {
        renderer.initialise(&module.device(), demoSettings());
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Shader not loaded");
        EXPECT_NE(e.description.find(folder.prefix() + "glow.sh"), std::string::npos)
            << e.description;
    }
}

// One scene with a material of every kind, its textures written beside it.
SceneFileData everyMaterialKind() {
    SceneFileData scene;
    using P = SceneFileData::Properties;
    const P kinds[] = {
        {{"diffusemap", "d.tga"}, {"diffusecolor", "255 128 64"}},
        {{"diffusemap", "d.tga"},
         {"normalmap", "n.tga"},
         {"specularmap", "s.tga"},
         {"shininess", "0.3"}},
        {{"diffusemap", "d.tga"}, {"additive", "true"}, {"emissivemap", "e.tga"}},
        {{"diffusemap", "d.tga"},
         {"alphatested", "true"},
         {"doublesided", "true"},
         {"wireframe", "true"}},
    };
    for (const P& p : kinds)
        scene.materials.push_back({{}, "m", p});
    return scene;
}

// The programs of every effect a scene's materials get go to the device in one batch before
// any is compiled, and each effect's programs are compiled from a text of the batch, once. The
// several-light lighting effects wait for their first use.
TEST_F(SetupTest, EveryProgramOfALoadingSceneIsPreparedInOneBatch) {
    start();
    module.device().preparesPrograms = true;
    for (const char* name : {"d.tga", "e.tga", "n.tga", "s.tga"})
        folder.write(name, test::tgaBytes(4, 4));
    SceneFileData data = everyMaterialKind();
    for (int l = 0; l < 3; ++l) {
        const auto first = static_cast<uint32_t>(data.tracks.size());
        data.tracks.push_back(SceneFileData::Track::vec3s({float(l), 0, 0}));
        data.tracks.push_back(SceneFileData::Track::vec3s({1, 1, 1}));
        data.tracks.push_back(SceneFileData::Track::floats({50}));
        data.lights.push_back({first, first + 1, first + 2});
    }
    folder.write("a.f3d", SceneFileWriter::write(data));
    const std::vector<std::string>& calls = module.log().calls;
    const size_t before = calls.size();
    Scene* scene = renderer.getScene("a.f3d");
    ASSERT_NE(scene, nullptr);

    const std::vector<GpuProgramSource>& programs = module.device().preparedPrograms;
    // Three lit materials with z-fill, lighting and volumetric light, all four with emissive
    // and fog effects: a vertex and a pixel program each (no several-light lighting).
    ASSERT_EQ(programs.size(), 2u * (3 * 3 + 4 * 2));
    const auto isCompile = [](const std::string& call) { return call.rfind("Compile(", 0) == 0; };
    const auto batch = std::find(calls.begin() + before, calls.end(),
                                 "PrepareGpuPrograms(" + std::to_string(programs.size()) + ")");
    ASSERT_NE(batch, calls.end());
    EXPECT_EQ(std::count_if(calls.begin() + before, batch, isCompile), 0);
    EXPECT_EQ(std::count_if(batch, calls.end(), isCompile), static_cast<long>(programs.size()));
    auto prepared = [&](Effect* effect) {
        for (bool vertex : {true, false}) {
            const RecordingGpuProgram& p = program(effect, vertex);
            if (std::none_of(programs.begin(), programs.end(), [&](const GpuProgramSource& s) {
                    return s.source == p.source && s.profile == p.profile &&
                           s.entryPoint == p.entryPoint;
                }))
                return false;
        }
        return true;
    };
    for (const SceneMaterial& m : scene->materials) {
        for (Effect* effect : {m.zFillEffect, m.lightingEffect, m.volumeLightEffect,
                               m.emissiveEffect, m.fogEffect}) {
            EXPECT_TRUE(!effect || prepared(effect));
        }
    }
}

TEST_F(SetupTest, EachMaterialKindGetsItsEffectsOptionsAndParameters) {
    EngineSettings s = demoSettings();
    s.specularEnabled = 1;
    start(s);
    for (const char* name : {"d.tga", "e.tga"})
        folder.write(name, test::tgaBytes(4, 4));
    folder.write("n.tga", test::tgaBytes(4, 4, 0xFF8070FFu));
    folder.write("s.tga", test::tgaBytes(4, 4, 0xFFC01020u));
    folder.write("a.f3d", SceneFileWriter::write(everyMaterialKind()));
    Scene* scene = renderer.getScene("a.f3d");
    ASSERT_EQ(scene->materials.size(), 4u);
    const SceneMaterial& plain = scene->materials[0];
    const SceneMaterial& mapped = scene->materials[1];
    const SceneMaterial& additive = scene->materials[2];
    const SceneMaterial& cutout = scene->materials[3];

    for (const SceneMaterial* m : {&plain, &mapped, &cutout}) {
        EXPECT_NE(m->zFillEffect, nullptr);
        EXPECT_NE(m->lightingEffect, nullptr);
        EXPECT_NE(m->volumeLightEffect, nullptr);
        EXPECT_NE(m->emissiveEffect, nullptr);
        EXPECT_NE(m->fogEffect, nullptr);
        EXPECT_TRUE(option(m->fogEffect, "optAdditive", false));
        EXPECT_FALSE(bindsPixel(m->fogEffect, "diffuseMap"));
    }
    EXPECT_EQ(additive.zFillEffect, nullptr);
    EXPECT_EQ(additive.lightingEffect, nullptr);
    EXPECT_EQ(additive.volumeLightEffect, nullptr);
    EXPECT_TRUE(option(additive.fogEffect, "optAdditive", true));
    EXPECT_TRUE(bindsPixel(additive.fogEffect, "diffuseMap"));
    EXPECT_TRUE(option(additive.emissiveEffect, "optTextured", true));
    EXPECT_TRUE(option(plain.emissiveEffect, "optTextured", false));

    EXPECT_TRUE(option(plain.lightingEffect, "optSpecular", false));
    EXPECT_TRUE(option(plain.lightingEffect, "optSpecMap", false));
    EXPECT_TRUE(option(plain.lightingEffect, "optBumpMap", false));
    EXPECT_FALSE(bindsPixel(plain.lightingEffect, "specularMap"));
    EXPECT_FALSE(bindsPixel(plain.lightingEffect, "shininess"));
    EXPECT_TRUE(bindsPixel(plain.lightingEffect, "diffuseMap"));
    EXPECT_TRUE(bindsPixel(plain.lightingEffect, "attenuationMap"));
    GpuProgramParameter* color =
        plain.lightingEffect->GetPass(0)->GetPixelProgram()->GetParameter("diffuseColor");
    ASSERT_NE(color, nullptr);
    EXPECT_FLOAT_EQ(color->floatValue[1], 128.0f / 255.0f);

    EXPECT_TRUE(option(mapped.lightingEffect, "optSpecular", true));
    EXPECT_TRUE(option(mapped.lightingEffect, "optSpecMap", true));
    EXPECT_TRUE(option(mapped.lightingEffect, "optBumpMap", true));
    // Normal and specular maps of one size share a texture: the normal's colour, the specular
    // map's red as alpha, read once.
    EXPECT_TRUE(option(mapped.lightingEffect, "optSpecularInNormalMap", true));
    EXPECT_TRUE(bindsPixel(mapped.lightingEffect, "normalMap"));
    EXPECT_FALSE(bindsPixel(mapped.lightingEffect, "specularMap"));
    auto* shared = dynamic_cast<Texture2D*>(
        mapped.lightingEffect->GetPass(0)->GetPixelProgram()->GetParameter("normalMap")->texture);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->GetLevelCount(), mapped.normalTexture->GetFirstFrame()->GetLevelCount());
    for (size_t level = 0; level < shared->GetLevelCount(); ++level) {
        const uint8_t* texel = shared->GetLevel(level)->GetData();
        EXPECT_EQ(texel[0], 0xFF); // blue, green, red of the normal map
        EXPECT_EQ(texel[1], 0x70);
        EXPECT_EQ(texel[2], 0x80);
        EXPECT_EQ(texel[3], 0xC0); // the specular map's red
    }
    GpuProgramParameter* shininess =
        mapped.lightingEffect->GetPass(0)->GetPixelProgram()->GetParameter("shininess");
    ASSERT_NE(shininess, nullptr);
    EXPECT_FLOAT_EQ(shininess->floatValue[0], 0.3f * 100.0f);

    EXPECT_TRUE(option(cutout.zFillEffect, "optTexture", true));
    EXPECT_TRUE(option(plain.zFillEffect, "optTexture", false));
    const RenderStateBlock* states = cutout.lightingEffect->GetPass(0)->GetRenderStates();
    EXPECT_EQ(states->values[int(RenderState::AlphaTest)], 1u);
    EXPECT_EQ(states->values[int(RenderState::CullMode)], uint32_t(CullMode::None));
    EXPECT_EQ(states->values[int(RenderState::FillMode)], uint32_t(FillMode::Wireframe));
    EXPECT_FALSE(
        cutout.fogEffect->GetPass(0)->GetRenderStates()->isSet[int(RenderState::AlphaTest)]);

    // A second scene shares the attenuation map and the shader texts.
    Texture3D* attenuation = renderer.getAttenuationMap();
    const size_t reads = module.log().count("CreateTexture3D");
    folder.write("b.f3d", SceneFileWriter::write(everyMaterialKind()));
    renderer.getScene("b.f3d");
    EXPECT_EQ(renderer.getAttenuationMap(), attenuation);
    EXPECT_EQ(module.log().count("CreateTexture3D"), reads);
}

TEST_F(SetupTest, AttenuationMapFallsFromTheCentreToZeroBeyondThreeTexels) {
    start();
    folder.write("d.tga", test::tgaBytes(4, 4));
    folder.write("a.f3d", SceneFileWriter::write(everyMaterialKind()));
    renderer.getScene("a.f3d");
    const Volume& v = *renderer.getAttenuationMap()->GetLevel(0);
    ASSERT_EQ(v.GetWidth(), 4);
    auto red = [&](int x, int y, int z) {
        return v.GetData()[z * v.GetSlicePitch() + y * v.GetRowPitch() + x * 4 + 2];
    };
    EXPECT_EQ(red(0, 0, 0), 255);
    EXPECT_EQ(red(1, 0, 0), int(255.0f * std::pow(2.0f / 3.0f, 0.8f)));
    EXPECT_EQ(red(0, 1, 0), red(1, 0, 0));
    EXPECT_EQ(red(3, 0, 0), 0);
    EXPECT_EQ(red(2, 2, 2), 0);
    EXPECT_EQ(red(3, 3, 3), 0);
    EXPECT_EQ(v.GetData()[3], 255); // alpha
}

// A lit scene on the recording device: two nodes sharing a material, one mirrored, one
// visible and one hidden light, drawn by renderFrame.
TEST_F(SetupTest, FrameUploadsFilteredLightColourCullsBySignAndSkipsHiddenLights) {
    EngineSettings s = demoSettings();
    s.glowEnabled = 0;
    start(s);
    folder.write("d.tga", test::tgaBytes(4, 4));
    SceneFileData data;
    data.meshes.push_back({{test::triangle(0)}});
    data.materials.push_back({{}, "m", {{"diffusemap", "d.tga"}}});
    data.objects.push_back({0, 0, 0});
    data.objects.push_back({0, 0, 1});
    data.lights.push_back({2, 3, 4});
    data.lights.push_back({5, 3, 4});
    data.tracks.push_back(SceneFileData::Track::transforms(test::transformKey(0, 0, -20)));
    std::vector<float> mirrored = test::transformKey(2, 0, -20);
    mirrored[14] = -1;
    data.tracks.push_back(SceneFileData::Track::transforms(mirrored));
    data.tracks.push_back(SceneFileData::Track::vec3s({0, 0, -18}));
    data.tracks.push_back(SceneFileData::Track::vec3s({1, 0.5f, 0.25f}));
    data.tracks.push_back(SceneFileData::Track::floats({10}));
    data.tracks.push_back(SceneFileData::Track::vec3s({0, 0, 5000}));
    folder.write("a.f3d", SceneFileWriter::write(data));
    Scene* scene = renderer.getScene("a.f3d");
    std::vector<std::unique_ptr<NodeAnimator>> nodes;
    std::vector<std::unique_ptr<LightAnimator>> lights;
    for (int i = 0; i < 2; ++i) {
        nodes.push_back(scene->createNodeAnimator(i));
        nodes.back()->update(0, false);
        renderer.addNode(nodes.back()->nodes[0].get());
        lights.push_back(scene->createLightAnimator(i));
        lights.back()->update(0, false);
        renderer.addLight(lights.back().get());
    }
    Camera& camera = *renderer.getCamera();
    camera.SetPerspective(54, 1.333f, 1, 2000);
    const float eye[3] = {0, 0, 0}, target[3] = {0, 0, -20}, up[3] = {0, 1, 0};
    camera.LookAt(eye, target, up, 0); // the nodes down -z are in view
    renderer.lightFilter[0] = 0.5f;
    renderer.fogDensity = 0.001f; // the volumetric passes run only with fog

    module.log().clear();
    renderer.renderFrame(0.1f);
    SceneNode* plain = nodes[0]->nodes[0].get();
    SceneNode* mirror = nodes[1]->nodes[0].get();
    ASSERT_TRUE(plain->visible && mirror->visible);
    EXPECT_TRUE(lights[0]->visible);
    EXPECT_FALSE(lights[1]->visible);
    EXPECT_EQ(plain->renderStates->values[int(RenderState::CullMode)],
              uint32_t(CullMode::CounterClockwise));
    EXPECT_EQ(mirror->renderStates->values[int(RenderState::CullMode)],
              uint32_t(CullMode::Clockwise));

    const SceneMaterial& material = scene->materials[0];
    GpuProgramParameter* color =
        material.lightingEffect->GetPass(0)->GetPixelProgram()->GetParameter("lightColor");
    ASSERT_NE(color, nullptr);
    EXPECT_FLOAT_EQ(color->floatValue[0], 0.5f);
    EXPECT_FLOAT_EQ(color->floatValue[1], 0.5f);
    EXPECT_FLOAT_EQ(color->floatValue[2], 0.25f);
    EXPECT_FLOAT_EQ(color->floatValue[3], 1.0f);

    // Each node's light comes in one draw (one visible light here), so each is drawn once,
    // laying down its depth, its lit fog and its light together, and the depth pre-pass and the
    // lit fog's own effect draw neither: the lighting programs are bound once per node, the
    // volumetric light's distances bind their vs_main once for both nodes (the volumetric light
    // itself is drawn with a screen quad), and the sprite batch's pass binds its own once.
    size_t lightingBinds = 0;
    for (const std::string& call : module.log().calls)
        lightingBinds += call == "Bind(vs_main)";
    EXPECT_EQ(lightingBinds, 4u);
    // The scissor is set for the volumetric draw of the light and cleared after it, cleared for
    // each node's draw (a surface laid down is drawn whole) and after them, and cleared after
    // the (empty) light loop.
    const std::vector<std::string> scissors = module.log().starting("SetScissor");
    EXPECT_EQ(scissors.size(), 6u) << testing::PrintToString(scissors);
    EXPECT_TRUE(renderer.getMainQueue()->GetEntryCount() == 0);
    EXPECT_TRUE(plain->lights.empty());
    EXPECT_EQ(plain->vertexParameterCount, 0);

    // Without fog the volumetric passes would add nothing and are not drawn.
    renderer.fogDensity = 0.0f;
    module.log().clear();
    renderer.renderFrame(0.1f);
    EXPECT_EQ(module.log().count("Bind(vs_main)"), 3u);
    EXPECT_EQ(module.log().starting("SetScissor").size(), 4u);

    for (auto& a : nodes)
        renderer.removeNode(a->nodes[0].get());
    for (auto& l : lights)
        renderer.removeLight(l.get());
}

} // namespace
} // namespace KAZ
