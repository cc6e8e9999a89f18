/*
 * Checks how a pass collects render state, programs and parameters and replays them to the device
 * in one fixed order. A pass creates its objects on first request through the current device;
 * enabling is a separate step, and Apply skips what is not enabled. Render items keep the same
 * kind of parameter lists and are checked beside passes. The remaining tests cover the state
 * tables, and use state blocks, light sets and stage sets directly on a log of their own, for
 * their limits, defaults and flags.
 */
#include "graphics/Pass.h"
#include "RecordingDevice.h"
#include "RecordingStates.h"
#include "TestObjects.h"
#include "core/Exception.h"
#include "graphics/Light.h"
#include "graphics/Material.h"
#include "graphics/RenderItem.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KAZ::test {
namespace {

class PassTest : public ::testing::Test {
protected:
    RecordingModule module;
};

TEST_F(PassTest, ApplyRunsStatesThenProgramsThenParametersInOrder) {
    Pass pass;
    pass.GetVertexProgram()->Compile("float4 a; float4 b;", 1, "vs");
    pass.GetPixelProgram()->Compile("float4 c; float4 d;", 7, "ps");
    pass.GetMaterial()->diffuse[0] = 0.5f;
    pass.GetRenderStates()->SetRenderState(RenderState::CullMode, CullMode::None);
    pass.GetTextureStages()->AddStage(TextureStage{});

    GpuProgram* vs = pass.GetVertexProgram();
    GpuProgram* ps = pass.GetPixelProgram();
    for (const char* name : {"a", "b"})
        vs->GetParameter(name)->SetFloat(1);
    for (const char* name : {"c", "d"})
        ps->GetParameter(name)->SetFloat(2);
    // Pixel parameters added first and a null slot between: lists keep their own order.
    pass.AddPixelParameter(ps->GetParameter("d"));
    pass.AddPixelParameter(ps->GetParameter("c"));
    pass.AddVertexParameter(vs->GetParameter("b"));
    // The empty slot must be skipped and not end the list, or "a" behind it would not be uploaded.
    pass.AddVertexParameter(nullptr);
    pass.AddVertexParameter(vs->GetParameter("a"));

    // Enabled in reverse order: Apply's order does not depend on it.
    pass.EnablePixelProgram();
    pass.EnableVertexProgram();
    pass.EnableTextureStages();
    pass.EnableRenderStates();
    pass.EnableMaterial();

    module.log().clear();
    pass.Apply();
    // State objects come first, then both programs, then vertex parameters before pixel
    // parameters, each list in the order it was filled: b, a and d, c.
    EXPECT_EQ(
        module.log().calls,
        (std::vector<std::string>{"ApplyMaterial(0.5,1,1,1,1)", "ApplyRenderStates(CULLMODE=0)",
                                  "ApplyTextureStages(1)", "Bind(vs)", "Bind(ps)", "SetFloat(b,1)",
                                  "SetFloat(a,1)", "SetFloat(d,2)", "SetFloat(c,2)"}));
}

TEST_F(PassTest, GettersCreateOnceWithoutEnablingAndEnableCanBeTurnedOff) {
    Pass pass;
    Material* material = pass.GetMaterial();
    EXPECT_EQ(pass.GetMaterial(), material);
    pass.GetRenderStates();
    pass.GetTextureStages();
    pass.GetVertexProgram();
    pass.GetPixelProgram();
    // Two calls of GetMaterial leave one creation, and the vertex and pixel programs are separate
    // objects.
    EXPECT_EQ(module.log().calls,
              (std::vector<std::string>{"CreateMaterial()", "CreateRenderStateBlock()",
                                        "CreateTextureStageSet()", "CreateGpuProgram()",
                                        "CreateGpuProgram()"}));
    EXPECT_FALSE(pass.IsMaterialEnabled());

    module.log().clear();
    // All five objects exist now, yet none is enabled, so nothing reaches the log.
    pass.Apply();
    EXPECT_TRUE(module.log().calls.empty());

    // Returns the block it enables, the same one the getter gives. It holds no states, hence the
    // empty brackets below.
    RenderStateBlock* block = pass.EnableRenderStates();
    EXPECT_EQ(block, pass.GetRenderStates());
    pass.EnableMaterial();
    pass.EnableMaterial(false);
    pass.Apply();
    EXPECT_EQ(module.log().calls, std::vector<std::string>{"ApplyRenderStates()"});
    // The log was cleared after the first creation, so this shows that enabling reused the
    // existing material.
    EXPECT_EQ(module.log().count("CreateMaterial()"), 0u);
}

TEST_F(PassTest, ObjectsNeedACurrentDevice) {
    // Takes the current device away. Building a pass still works, because the device is needed
    // when an object is first requested.
    RenderSystem::Reset();
    Pass pass;
    try {
        pass.GetMaterial();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, "KAZ Graphics (Pass)");
        EXPECT_EQ(e.error, "No device");
    }
    pass.Apply(); // nothing created, nothing enabled
}

// Both parameter lists of passes and items hold 16 each, counted separately.
TEST_F(PassTest, ParameterListsHoldSixteenEach) {
    // Eighteen constants are enough to give the two lists different ranges of 16, p0 to p15 and p2
    // to p17, so a mix-up between them would show.
    std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
    std::string source;
    for (int i = 0; i < 18; ++i)
        source += "float p" + std::to_string(i) + ";\n";
    program->Compile(source.c_str(), 1, "main");
    auto parameter = [&](int i) {
        return program->GetParameter(("p" + std::to_string(i)).c_str());
    };
    // Each value equals the parameter's number, so p17 logs as SetFloat(p17,17) and a wrong slot
    // is easy to see.
    for (int i = 0; i < 18; ++i)
        parameter(i)->SetFloat(static_cast<float>(i));

    auto expectedUploads = [&](int firstVertex, int firstPixel) {
        std::vector<std::string> out;
        for (int i = 0; i < 16; ++i)
            out.push_back("SetFloat(p" + std::to_string(firstVertex + i) + "," +
                          std::to_string(firstVertex + i) + ")");
        for (int i = 0; i < 16; ++i)
            out.push_back("SetFloat(p" + std::to_string(firstPixel + i) + "," +
                          std::to_string(firstPixel + i) + ")");
        return out;
    };

    Pass pass;
    RenderItem item;
    // One more than fits: p16 is the 17th and is dropped without an exception, leaving p0 to p15.
    for (int i = 0; i < 17; ++i) {
        pass.AddVertexParameter(parameter(i));
        item.AddVertexParameter(parameter(i));
    }
    for (int i = 2; i < 18; ++i) {
        pass.AddPixelParameter(parameter(i));
        item.AddPixelParameter(parameter(i));
    }
    pass.AddPixelParameter(parameter(0)); // the 17th pixel parameter
    item.AddPixelParameter(parameter(0));
    EXPECT_EQ(pass.GetVertexParameterCount(), 16);
    EXPECT_EQ(pass.GetPixelParameterCount(), 16);
    EXPECT_EQ(item.vertexParameterCount, 16);
    EXPECT_EQ(item.pixelParameterCount, 16);

    module.log().clear();
    pass.Apply();
    EXPECT_EQ(module.log().calls, expectedUploads(0, 2));

    module.log().clear();
    item.Draw(nullptr);
    std::vector<std::string> itemCalls = module.log().calls;
    // Stops here when nothing was logged, since erasing from an empty vector is undefined.
    ASSERT_FALSE(itemCalls.empty());
    itemCalls.erase(itemCalls.begin()); // SetWorldMatrix
    EXPECT_EQ(itemCalls, expectedUploads(0, 2));

    // Clearing one list leaves the other; the cleared list fills again from slot 0.
    pass.ClearVertexParameters();
    item.ClearPixelParameters();
    EXPECT_EQ(pass.GetVertexParameterCount(), 0);
    EXPECT_EQ(pass.GetPixelParameterCount(), 16);
    EXPECT_EQ(item.vertexParameterCount, 16);
    EXPECT_EQ(item.pixelParameterCount, 0);
    pass.AddVertexParameter(parameter(5));
    EXPECT_EQ(pass.GetVertexParameter(0), parameter(5));
    // Slot 1 held p1 before the clear and must not give it back.
    EXPECT_EQ(pass.GetVertexParameter(1), nullptr);
}

TEST(RenderStateBlockTest, OnlySetStatesAreKeptAndOutOfRangeIndicesIgnored) {
    RecordingLog log;
    RecordingRenderStateBlock block(log);
    block.Apply();
    // Set first but logged last: Apply goes through the states by index, not in the order they
    // were set.
    block.SetRenderState(RenderState::AlphaBlendOperation, BlendOp::Maximum);
    block.SetRenderState(0, 1);
    block.SetRenderState(-1, 5);
    block.SetRenderState(67, 5);
    // Channels are clamped to 0 to 1, scaled to 255 and packed as alpha, red, green, blue. Here
    // that is 255, 255, 0 and 127 (0.5 * 255 = 127.5, cut down), or 0xFFFF007F, logged as
    // 4294901887.
    block.SetRenderStateColor(14, 2.0f, -1.0f, 0.5f, 1.0f);
    // Floats are stored by their bits: 1.0f is 0x3F800000, which is 1065353216 as an integer.
    block.SetRenderStateFloat(18, 1.0f);
    block.Apply();
    // Removes the state from what Apply sends; it is not sent as 0.
    block.UnsetRenderState(0);
    block.Apply();
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{
                  "ApplyRenderStates()",
                  "ApplyRenderStates(ZENABLE=1,FOGCOLOR=4294901887,FOGDENSITY=1065353216,"
                  "BLENDOPALPHA=4)",
                  "ApplyRenderStates(FOGCOLOR=4294901887,FOGDENSITY=1065353216,BLENDOPALPHA=4)"}));
}

TEST(RenderStateBlockTest, StateTableNamesAndValueKinds) {
    struct Case {
        RenderState state;
        const char* name;
        RenderStateValue value;
    };
    using V = RenderStateValue;
    const Case cases[] = {
        {RenderState::DepthTest, "ZENABLE", V::Raw},
        {RenderState::FillMode, "FILLMODE", V::Fill},
        {RenderState::ShadeMode, "SHADEMODE", V::Shade},
        {RenderState::SourceBlend, "SRCBLEND", V::Blend},
        {RenderState::CullMode, "CULLMODE", V::Cull},
        {RenderState::DepthCompare, "ZFUNC", V::Compare},
        {RenderState::PixelFogMode, "FOGTABLEMODE", V::Fog},
        {RenderState::StencilFail, "STENCILFAIL", V::StencilOp},
        {RenderState::StencilCompare, "STENCILFUNC", V::Compare},
        {RenderState::VertexFogMode, "FOGVERTEXMODE", V::Fog},
        {RenderState::EmissiveMaterialSource, "EMISSIVEMATERIALSOURCE", V::MaterialSource},
        {RenderState::PointSizeMax, "POINTSIZE_MAX", V::Raw},
        {RenderState::BlendOperation, "BLENDOP", V::BlendOp},
        {RenderState::BackStencilCompare, "CCW_STENCILFUNC", V::Compare},
        {RenderState::ColorWriteMask3, "COLORWRITEENABLE3", V::Raw},
        {RenderState::AlphaDestinationBlend, "DESTBLENDALPHA", V::Blend},
        {RenderState::AlphaBlendOperation, "BLENDOPALPHA", V::BlendOp},
    };
    for (const Case& c : cases) {
        const int index = static_cast<int>(c.state);
        EXPECT_STREQ(GetRenderStateName(index), c.name);
        EXPECT_EQ(GetRenderStateValue(index), c.value) << c.name;
    }
    EXPECT_EQ(GetRenderStateName(67), nullptr);
    EXPECT_EQ(GetRenderStateName(-1), nullptr);
    // An index out of range counts as Raw, which agrees with state 99 passing its value through
    // unchanged below.
    EXPECT_EQ(GetRenderStateValue(67), V::Raw);

    // Adds 1 for each state whose value comes from an enumeration. The fixed total catches a state
    // that changes to or from Raw and is not in the sample above.
    int enumerated = 0;
    for (int i = 0; i < RenderStateCount; ++i)
        enumerated += GetRenderStateValue(i) != V::Raw;
    EXPECT_EQ(enumerated, 25);

    // Here 0 means that Raw has no limit, not that no value is allowed.
    EXPECT_EQ(GetRenderStateValueCount(V::Raw), 0u);
    EXPECT_EQ(GetRenderStateValueCount(V::Fill), 3u);
    EXPECT_EQ(GetRenderStateValueCount(V::Shade), 2u);
    EXPECT_EQ(GetRenderStateValueCount(V::Blend), 15u);
    EXPECT_EQ(GetRenderStateValueCount(V::Cull), 3u);
    EXPECT_EQ(GetRenderStateValueCount(V::Compare), 8u);
    EXPECT_EQ(GetRenderStateValueCount(V::StencilOp), 8u);
    EXPECT_EQ(GetRenderStateValueCount(V::Fog), 4u);
    EXPECT_EQ(GetRenderStateValueCount(V::BlendOp), 5u);
    EXPECT_EQ(GetRenderStateValueCount(V::MaterialSource), 3u);

    // A value passes when it is below the count for its state's kind, and becomes 0 otherwise.
    // State 7 has 3 cull modes, so 2 passes and 3 gives 0; state 64 takes the 15 blend factors, so
    // 14 passes and 15 gives 0.
    EXPECT_EQ(CheckedRenderStateValue(7, 2), 2u);    // cull counter-clockwise
    EXPECT_EQ(CheckedRenderStateValue(7, 3), 0u);    // no such cull mode
    EXPECT_EQ(CheckedRenderStateValue(64, 14), 14u); // inverse blend factor
    EXPECT_EQ(CheckedRenderStateValue(64, 15), 0u);
    EXPECT_EQ(CheckedRenderStateValue(14, 0xff00ff00u), 0xff00ff00u); // raw colour
    EXPECT_EQ(CheckedRenderStateValue(99, 5), 5u);
}

TEST(StateObjectsTest, LightAndStageSetsHoldEightAndKeepCopies) {
    RecordingLog log;
    RecordingLightSet lights(log);
    // Nine lights for eight places: positions 0 to 7 stay and 8 is dropped. Each light is a local
    // that ends with its turn of the loop, so the set must copy it.
    for (int i = 0; i < 9; ++i) {
        Light light;
        light.position[0] = static_cast<float>(i);
        lights.AddLight(light);
    }
    EXPECT_EQ(lights.count, 8);
    lights.Apply();
    lights.ClearLights();
    lights.Apply();
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"ApplyLightSet(0,1,2,3,4,5,6,7)", "ApplyLightSet()"}));

    RecordingTextureStageSet stages(log);
    // One stage object is changed and added again and again. If the set kept a reference, slot 7
    // would read 8, the last index written, instead of 7.
    TextureStage stage;
    for (uint32_t i = 0; i < 9; ++i) {
        stage.SetTexCoordIndex(i);
        stages.AddStage(stage);
    }
    EXPECT_EQ(stages.count, 8);
    EXPECT_EQ(stages.stages[7].texCoordIndex, 7u);
    EXPECT_TRUE(stages.ApplyChecked());
    EXPECT_EQ(log.calls.back(), "ApplyTextureStages(8)");
}

TEST(StateObjectsTest, Defaults) {
    RecordingLog log;
    RecordingMaterial material(log);
    const float white[4] = {1, 1, 1, 1};
    const float zero[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(material.diffuse[i], white[i]);
        EXPECT_EQ(material.ambient[i], white[i]);
        EXPECT_EQ(material.specular[i], zero[i]);
        EXPECT_EQ(material.emissive[i], zero[i]);
    }
    EXPECT_EQ(material.power, 1.0f);

    Light light;
    EXPECT_EQ(light.type, 0);
    EXPECT_EQ(light.diffuse[3], 1.0f);
    EXPECT_EQ(light.range, 100.0f);
    EXPECT_EQ(light.constantAttenuation, 1.0f);
    EXPECT_EQ(light.quadraticAttenuation, 0.0f);

    TextureStage stage;
    EXPECT_EQ(stage.texture, nullptr);
    // Every fifth element of a 4x4 matrix is on its diagonal (0, 5, 10, 15), so this expects the
    // identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(stage.transform.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
    // The condition is true as soon as one flag is set, so a single check covers them all.
    EXPECT_FALSE(stage.setTexture || stage.setAddress || stage.setFilter || stage.setColorOp ||
                 stage.setColorArguments || stage.setColorArgument0 || stage.setAlphaOp ||
                 stage.setAlphaArguments || stage.setAlphaArgument0 || stage.setResultArgument ||
                 stage.setTexCoordGeneration || stage.setTransform || stage.setTexCoordIndex);
}

TEST(StateObjectsTest, StageSettersSetTheirFlagsOnly) {
    struct Case {
        const char* name;
        std::function<void(TextureStage&)> set;
        // Pointers to members, so that the same value can be looked up in this list and used to
        // read the flag from a stage.
        std::vector<bool TextureStage::*> flags;
    };
    using S = TextureStage;
    // A flag missing from this list is not checked, so it has to grow with TextureStage.
    const std::vector<bool S::*> all = {&S::setTexture,
                                        &S::setAddress,
                                        &S::setFilter,
                                        &S::setColorOp,
                                        &S::setColorArguments,
                                        &S::setColorArgument0,
                                        &S::setAlphaOp,
                                        &S::setAlphaArguments,
                                        &S::setAlphaArgument0,
                                        &S::setResultArgument,
                                        &S::setTexCoordGeneration,
                                        &S::setTransform,
                                        &S::setTexCoordIndex};
    // Setting a null texture still raises its flag. An operation raises the flag of its arguments
    // too, but not that of argument 0.
    const std::vector<Case> cases = {
        {"texture", [](S& s) { s.SetTexture(nullptr); }, {&S::setTexture}},
        {"address",
         [](S& s) { s.SetAddress(AddressMode::Clamp, AddressMode::Wrap, AddressMode::Border); },
         {&S::setAddress}},
        {"filter", [](S& s) { s.SetFilter(FilterMode::Anisotropic, 4); }, {&S::setFilter}},
        {"colour", [](S& s) { s.SetColorOp(2, 2, 0); }, {&S::setColorOp, &S::setColorArguments}},
        {"alpha", [](S& s) { s.SetAlphaOp(4, 1, 2); }, {&S::setAlphaOp, &S::setAlphaArguments}},
        {"index", [](S& s) { s.SetTexCoordIndex(3); }, {&S::setTexCoordIndex}},
    };
    for (const Case& c : cases) {
        TextureStage stage;
        c.set(stage);
        for (bool S::*flag : all) {
            const bool expected = std::find(c.flags.begin(), c.flags.end(), flag) != c.flags.end();
            EXPECT_EQ(stage.*flag, expected) << c.name;
        }
    }
    TextureStage stage;
    stage.SetColorOp(2, 2, 0);
    stage.SetAlphaOp(4, 1, 3);
    stage.SetFilter(FilterMode::Anisotropic, 4);
    EXPECT_EQ(stage.colorOp, 2u);
    EXPECT_EQ(stage.colorArgument1, 2u);
    EXPECT_EQ(stage.colorArgument2, 0u);
    EXPECT_EQ(stage.alphaOp, 4u);
    EXPECT_EQ(stage.alphaArgument2, 3u);
    EXPECT_EQ(stage.maximumAnisotropy, 4u);
}

} // namespace
} // namespace KAZ::test
