/*
 * Checks the exact calls that materials, light sets, render state blocks and texture stage sets
 * send when they are applied. The tests fill an engine object, call Apply and compare the recorded
 * text, in which order counts as much as content. The log is cumulative, so it is cleared between
 * setup and the Apply under test wherever earlier calls would get in the way. Stage sets also
 * depend on the device, which remembers how many stages were last in use, so the order in which
 * sets are applied changes what they send.
 */
#include "RecordingModuleFixture.h"

#include "graphics/Light.h"
#include "graphics/Material.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/Texture.h"
#include "graphics/TextureStage.h"

namespace KAZ::test {
namespace {

class StateTest : public RecordingModuleTest {
protected:
    void SetUp() override {
        RecordingModuleTest::SetUp();
        // Leaves an open device and an empty log, which is why tests can compare the log right
        // after their first Apply.
        CreateDevice();
    }
};

// Only three values differ from the defaults, each in a different place: 0.5 is the second number
// of the diffuse colour, 0.25 the third of the emissive colour, and 8 the power at the end. A
// swapped colour or component would therefore show up in the string.
TEST_F(StateTest, MaterialApplySetsAllItsColours) {
    std::unique_ptr<Material> material(device->CreateMaterial());
    material->diffuse[1] = 0.5f;
    material->emissive[2] = 0.25f;
    material->power = 8;
    material->Apply();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setMaterial(1,0.5,1,1,1,1,1,1,0,0,0,0,0,0,0.25,0,8)"}));
}

// A set of n lights enables slots 0 to n-1 and disables slot n. The empty set therefore still
// makes one call, for slot 0, and the set of three ends by disabling slot 3.
TEST_F(StateTest, LightSetEnablesItsLightsAndDisablesTheNext) {
    std::unique_ptr<LightSet> set(device->CreateLightSet());
    set->Apply();
    EXPECT_EQ(log().calls, (std::vector<std::string>{"lightEnable(0,0)"}));

    Light point;
    point.position[0] = 5;
    point.range = 20;
    point.linearAttenuation = 0.5f;
    Light directional;
    directional.type = 1;
    directional.direction[2] = -1;
    Light spot;
    spot.type = 2;
    spot.innerConeAngle = 0.25f;
    spot.outerConeAngle = 0.5f;
    set->AddLight(point);
    set->AddLight(directional);
    set->AddLight(spot);
    log().clear();
    set->Apply();
    EXPECT_EQ(log().starting("lightEnable"),
              (std::vector<std::string>{"lightEnable(0,1)", "lightEnable(1,1)", "lightEnable(2,1)",
                                        "lightEnable(3,0)"}));
    const platform::RecordingGraphicsDevice& d = platformDevice();
    // Here 5 is the x of the position, 20 the range and 0.5 the linear attenuation; the other
    // numbers come from fields the test left at their defaults.
    EXPECT_EQ(log().calls[0], "setLight(0,0,1,1,1,1,1,1,1,1,0,0,0,0,5,0,0,0,0,0,20,0,1,0.5,0,0,0)");
    EXPECT_EQ(d.lights.at(1).type, platform::LightType::Directional);
    EXPECT_EQ(d.lights.at(1).direction[2], -1.0f);
    // Type 2 is applied as a directional light too, keeping its cone angles.
    EXPECT_EQ(d.lights.at(2).type, platform::LightType::Directional);
    EXPECT_EQ(d.lights.at(2).theta, 0.25f);
    EXPECT_EQ(d.lights.at(2).phi, 0.5f);
}

TEST_F(StateTest, RenderStateBlockTranslatesEveryState) {
    // Per index: whether the value is an enumeration and how many values it has.
    const uint32_t enumerationSizes[RenderStateCount] = {
        0, 3, 2, 0, 0, 15, 15, 3, 8, 0, 8, 0, 0, 0, 0, 4, 0, 0, 0,  0,  0, 8, 8,
        8, 8, 0, 0, 0, 0,  0,  0, 4, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0,  0,  0, 0, 0,
        0, 0, 0, 0, 0, 5,  0,  0, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 15, 15, 5};
    std::unique_ptr<RenderStateBlock> block(device->CreateRenderStateBlock());
    for (int i = 0; i < RenderStateCount; ++i) {
        const uint32_t size = enumerationSizes[i];
        struct Case {
            uint32_t value, expected;
        };
        // Raw states pass any value; enumerations keep their last value, and a value past it
        // goes out as the code the device ignores.
        const uint32_t ignored = 0xFFFFFFFFu;
        // Index 1 has size 3, for example: 2 goes out as 2, while 3 and 7777 both go out as
        // 4294967295.
        const std::vector<Case> cases =
            size == 0 ? std::vector<Case>{{0x3F800000u, 0x3F800000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}}
                      : std::vector<Case>{{size - 1, size - 1}, {size, ignored}, {7777u, ignored}};
        for (const Case& c : cases) {
            block->SetRenderState(i, c.value);
            log().clear();
            block->Apply();
            // Must be an ASSERT, since the next check reads calls[0], which does not exist in an
            // empty log.
            ASSERT_EQ(log().calls.size(), 1u) << i;
            EXPECT_EQ(log().calls[0], "setRenderState(" + std::to_string(i) + "," +
                                          std::to_string(c.expected) + ")")
                << GetRenderStateName(i);
            // Clears the flag so that the next index starts with an empty block; a state left set
            // would be applied again and break the count of one call.
            block->UnsetRenderState(i);
        }
    }
}

// The states are set in the order 36, 7, 14 but go out as 7, 14, 36. The fog colour, red with full
// alpha, is packed with alpha in the top byte and red below it: 0xFFFF0000, which is 4294901760.
TEST_F(StateTest, RenderStateBlockAppliesOnlyFlaggedStatesInIndexOrder) {
    std::unique_ptr<RenderStateBlock> block(device->CreateRenderStateBlock());
    block->SetRenderState(RenderState::SpecularMaterialSource, MaterialSource::Color1);
    block->SetRenderState(RenderState::CullMode, CullMode::Clockwise);
    block->SetRenderStateColor(static_cast<int>(RenderState::FogColor), 1, 0, 0, 1);
    block->Apply();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setRenderState(7,1)", "setRenderState(14,4294901760)",
                                        "setRenderState(36,1)"}));
}

TEST_F(StateTest, TextureStageSetAppliesFlaggedItemsInOrder) {
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    texture->Create(FormatX8R8G8B8, UsageStatic, 2, 2, false);
    // Without a build there would be no platform texture, and the first expected call could not
    // name tex1.
    texture->Build(0);
    std::unique_ptr<TextureStageSet> set(device->CreateTextureStageSet());
    TextureStage stage;
    stage.SetTexture(texture.get());
    // The three modes go to sampler states 0, 1 and 2; the unknown mode 9 is sent as 0 rather than
    // left out.
    stage.SetAddress(AddressMode::Mirror, AddressMode::MirrorOnce, static_cast<AddressMode>(9));
    stage.SetFilter(FilterMode::Anisotropic, 8);
    stage.SetColorOp(3, 2, 0x201);
    stage.colorArgument0 = 4;
    stage.setColorArgument0 = true;
    stage.SetAlphaOp(2, 2, 0);
    stage.alphaArgument0 = 1;
    stage.setAlphaArgument0 = true;
    stage.resultArgument = 4;
    stage.setResultArgument = true;
    stage.texCoordGeneration = TexCoordGeneration::CameraSpaceReflection;
    stage.setTexCoordGeneration = true;
    // The matrix is logged row by row, so the translation appears in the last four numbers as
    // 1,2,0,1.
    stage.transform = Matrix4::translation(1, 2, 0);
    stage.setTransform = true;
    stage.SetTexCoordIndex(1);
    set->AddStage(stage);
    log().clear();
    set->Apply();
    // State 9 is written twice: first 196608, which is 3 << 16, for the generation mode, then 1
    // for the coordinate index after the transform. The colour argument 0x201 appears in decimal
    // as 513.
    const std::vector<std::string> expected = {
        "setTexture(0,tex1)",
        "setSamplerState(0,0,1)",
        "setSamplerState(0,1,4)",
        "setSamplerState(0,2,0)",
        "setSamplerState(0,3,2)",
        "setSamplerState(0,4,3)",
        "setSamplerState(0,5,3)",
        "setSamplerState(0,6,8)",
        "setTextureStageState(0,0,3)",
        "setTextureStageState(0,2,2)",
        "setTextureStageState(0,3,513)",
        "setTextureStageState(0,1,4)",
        "setTextureStageState(0,4,2)",
        "setTextureStageState(0,6,2)",
        "setTextureStageState(0,7,0)",
        "setTextureStageState(0,5,1)",
        "setTextureStageState(0,8,4)",
        "setTextureStageState(0,9,196608)",
        "setTransform(3,1,0,0,0,0,1,0,0,0,0,1,0,1,2,0,1)",
        "setTextureStageState(0,9,1)",
        // First set applied: stage 1 is switched off.
        "setTexture(1,null)",
        "setTextureStageState(1,0,0)",
        "setTextureStageState(1,4,0)",
    };
    EXPECT_EQ(log().calls, expected);
}

TEST_F(StateTest, TexCoordGenerationAndFilterModes) {
    struct Case {
        TexCoordGeneration generation;
        const char* call;
    };
    // None and Projected write state 10, while the others write state 9 with the mode in the upper
    // 16 bits: 65536 is 1 << 16 and 262144 is 4 << 16.
    const Case generations[] = {
        {TexCoordGeneration::None, "setTextureStageState(0,10,0)"},
        {TexCoordGeneration::Projected, "setTextureStageState(0,10,256)"},
        {TexCoordGeneration::CameraSpaceNormal, "setTextureStageState(0,9,65536)"},
        {TexCoordGeneration::CameraSpacePosition, "setTextureStageState(0,9,131072)"},
        {TexCoordGeneration::SphereMap, "setTextureStageState(0,9,262144)"},
    };
    std::unique_ptr<TextureStageSet> set(device->CreateTextureStageSet());
    set->count = 1;
    for (const Case& c : generations) {
        // Starting from a fresh stage drops the flags of the previous case, so the first call
        // belongs to the mode being tested.
        set->stages[0] = TextureStage{};
        set->stages[0].texCoordGeneration = c.generation;
        set->stages[0].setTexCoordGeneration = true;
        log().clear();
        set->Apply();
        // Only the first call is compared, because the first Apply also switches off stage 1.
        EXPECT_EQ(log().calls.front(), c.call);
    }

    // Mode 3 leaves the anisotropy alone; unknown modes set no filter at all.
    set->stages[0] = TextureStage{};
    set->stages[0].SetFilter(FilterMode::Trilinear, 8);
    log().clear();
    set->Apply();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setSamplerState(0,3,2)", "setSamplerState(0,4,2)",
                                        "setSamplerState(0,5,2)"}));
    // The stage is still flagged as having a filter, so the empty log comes from the mode having
    // no translation.
    set->stages[0].SetFilter(static_cast<FilterMode>(5), 8);
    log().clear();
    set->Apply();
    EXPECT_TRUE(log().calls.empty());
}

// The default stages have nothing flagged, so any call in the log comes from switching off a
// stage. Going from three stages to two disables index 2, the first one past the new set; applying
// the same set again sends nothing because the device already counts two.
TEST_F(StateTest, FewerStagesThanBeforeDisableTheFirstUnusedStageOnce) {
    std::unique_ptr<TextureStageSet> three(device->CreateTextureStageSet());
    std::unique_ptr<TextureStageSet> two(device->CreateTextureStageSet());
    for (int i = 0; i < 3; ++i)
        three->AddStage(TextureStage{});
    for (int i = 0; i < 2; ++i)
        two->AddStage(TextureStage{});
    three->Apply();
    EXPECT_EQ(device->GetStageCount(), 3);
    log().clear();
    two->Apply();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setTexture(2,null)", "setTextureStageState(2,0,0)",
                                        "setTextureStageState(2,4,0)"}));
    log().clear();
    two->Apply();
    EXPECT_TRUE(log().calls.empty());

    // A full set has no stage after it to disable.
    std::unique_ptr<TextureStageSet> eight(device->CreateTextureStageSet());
    for (int i = 0; i < 8; ++i)
        eight->AddStage(TextureStage{});
    log().clear();
    eight->Apply();
    EXPECT_TRUE(log().calls.empty());
    EXPECT_EQ(device->GetStageCount(), 8);
}

TEST_F(StateTest, StateObjectsDoNothingWithoutADevice) {
    device->Destroy();
    // The driver and its log remain after Destroy, so calls made by mistake would still be seen;
    // this drops what Destroy itself logged.
    log().clear();
    std::unique_ptr<Material> material(device->CreateMaterial());
    std::unique_ptr<LightSet> lights(device->CreateLightSet());
    std::unique_ptr<RenderStateBlock> block(device->CreateRenderStateBlock());
    std::unique_ptr<TextureStageSet> stages(device->CreateTextureStageSet());
    // Gives the block something to send, so that the empty log proves the missing device was
    // noticed. The light set can stay empty, since with a device even that makes a call.
    block->SetRenderState(RenderState::CullMode, 1u);
    stages->AddStage(TextureStage{});
    material->Apply();
    lights->Apply();
    block->Apply();
    stages->Apply();
    EXPECT_TRUE(log().calls.empty());
}

} // namespace
} // namespace KAZ::test
