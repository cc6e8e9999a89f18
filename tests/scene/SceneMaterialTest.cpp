/*
 * Checks how a material's text properties become field values, and how those fields become
 * fixed-function effects. parsed() runs the text step alone; the FixedFunctionTest fixture follows
 * it with setupFixedFunctionMaterial, using a recording device and a scratch folder that supplies
 * the texture files. A lit material ends with its effect in lightingEffect and an additive one
 * with its effect in fogEffect, and the tests read stream map, render states and texture stages
 * back from there. Texture pointers are compared through the host's cache, which keeps one entry
 * per exact name.
 */
#include <gtest/gtest.h>

#include "SceneTestSupport.h"
#include "core/Exception.h"
#include "graphics/Effect.h"
#include "graphics/StreamMap.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"

namespace KAZ {
namespace {

using test::TempFolder;
using test::TestHost;

// Starts from a default-constructed SceneMaterial, so a field whose key is absent shows what
// construction and parsing leave there together. It needs no device and creates no effects.
SceneMaterial parsed(std::map<std::string, std::string> properties) {
    SceneMaterial material;
    parseMaterialProperties(properties, material);
    return material;
}

TEST(MaterialProperties, AbsentKeysGiveBlackZeroAndFalse) {
    const SceneMaterial m = parsed({});
    EXPECT_EQ(m.diffuseColor[0], 0.0f);
    EXPECT_EQ(m.diffuseColor[1], 0.0f);
    EXPECT_EQ(m.diffuseColor[2], 0.0f);
    // Alpha is 1 even for an absent colour. A "diffusecolor" value carries three components, so it
    // does not change alpha either.
    EXPECT_EQ(m.diffuseColor[3], 1.0f);
    EXPECT_EQ(m.shininess, 0.0f);
    EXPECT_FALSE(m.additive || m.alphaTested || m.emissive || m.wireframe || m.doubleSided);
    EXPECT_TRUE(m.diffuseMap.empty() && m.normalMap.empty() && m.specularMap.empty() &&
                m.emissiveMap.empty());
}

TEST(MaterialProperties, ValuesAreReadAsTheEngineReadsThem) {
    // Only the exact text "true" switches a flag on: "TRUE", "True" and "1" all read as false.
    // Keys are case-sensitive as well, so "DiffuseMap" is a separate map entry that must not
    // replace the value of "diffusemap".
    const SceneMaterial m = parsed({{"diffusecolor", "255 128 0"},
                                    {"shininess", "2.5"},
                                    {"wireframe", "TRUE"},
                                    {"doublesided", "true"},
                                    {"additive", "1"},
                                    {"alphatested", "true"},
                                    {"emissive", "True"},
                                    {"diffusemap", "a.tga"},
                                    {"normalmap", "n.tga"},
                                    {"specularmap", "s.tga"},
                                    {"emissivemap", "e.tga"},
                                    {"DiffuseMap", "ignored.tga"}});
    EXPECT_EQ(m.diffuseColor[0], 1.0f);
    // Each component is scaled by 1/255: 128 / 255 = 0.50196.
    EXPECT_EQ(m.diffuseColor[1], 0.5019608f);
    EXPECT_EQ(m.diffuseColor[2], 0.0f);
    EXPECT_EQ(m.diffuseColor[3], 1.0f);
    EXPECT_EQ(m.shininess, 2.5f);
    EXPECT_FALSE(m.wireframe);
    EXPECT_TRUE(m.doubleSided);
    EXPECT_FALSE(m.additive);
    EXPECT_TRUE(m.alphaTested);
    EXPECT_FALSE(m.emissive);
    EXPECT_EQ(m.diffuseMap, "a.tga");
    EXPECT_EQ(m.normalMap, "n.tga");
    EXPECT_EQ(m.specularMap, "s.tga");
    EXPECT_EQ(m.emissiveMap, "e.tga");

    EXPECT_EQ(parsed({{"diffusecolor", "510 0 0"}}).diffuseColor[0], 2.0f); // not clamped
    // Values that cannot be read count as 0.
    const SceneMaterial bad = parsed({{"diffusecolor", "12 x 40"}, {"shininess", "shiny"}});
    // Reading stops at the first component that is not a number. The 12 before the "x" is kept,
    // while the 40 after it is lost and blue stays 0.
    EXPECT_EQ(bad.diffuseColor[0], 12.0f * (1.0f / 255.0f));
    EXPECT_EQ(bad.diffuseColor[1], 0.0f);
    EXPECT_EQ(bad.diffuseColor[2], 0.0f);
    EXPECT_EQ(bad.shininess, 0.0f);
}

struct FixedFunctionTest : ::testing::Test {
    TempFolder folder;
    TestHost host{folder.prefix()};

    // Parses first, because the set-up step decides from the parsed fields which effect to build.
    // The returned copy holds plain pointers to effects the fixture owns, so they stay valid until
    // the test ends. If the set-up throws, nothing has been handed to owned yet.
    SceneMaterial setUp(std::map<std::string, std::string> properties) {
        SceneMaterial material = parsed(std::move(properties));
        setupFixedFunctionMaterial(&material, &host);
        // Both slots are taken over without a check, since the one that was not filled is null and
        // an empty unique_ptr deletes nothing.
        owned.push_back(std::unique_ptr<Effect>(material.lightingEffect));
        owned.push_back(std::unique_ptr<Effect>(material.fogEffect));
        return material;
    }

    // Declared after host so that it is destroyed before it: the effects go while the device they
    // were created on still exists.
    std::vector<std::unique_ptr<Effect>> owned;
};

TEST_F(FixedFunctionTest, LitMaterialGetsOneLitEffect) {
    folder.write("d.tga", test::tgaBytes(2, 2));
    folder.write("e.tga", test::tgaBytes(2, 2));
    const SceneMaterial m = setUp({{"diffusecolor", "255 0 255"},
                                   {"doublesided", "true"},
                                   {"wireframe", "true"},
                                   {"diffusemap", "d.tga"},
                                   {"emissivemap", "e.tga"}});
    EXPECT_EQ(m.device, host.getDevice());
    ASSERT_NE(m.lightingEffect, nullptr);
    EXPECT_EQ(m.fogEffect, nullptr);
    EXPECT_EQ(m.zFillEffect, nullptr);
    EXPECT_EQ(m.emissiveEffect, nullptr);
    EXPECT_EQ(m.volumeLightEffect, nullptr);
    EXPECT_EQ(m.diffuseTexture, nullptr); // the fixed-function path keeps no texture fields

    Effect* effect = m.lightingEffect;
    ASSERT_EQ(effect->GetPassCount(), 1);
    EXPECT_TRUE(effect->IsMaterialEnabled());
    EXPECT_EQ(effect->GetMaterial()->diffuse[0], 1.0f);
    EXPECT_EQ(effect->GetMaterial()->diffuse[1], 0.0f);
    EXPECT_EQ(effect->GetMaterial()->specular[0], 1.0f);
    EXPECT_EQ(effect->GetMaterial()->specular[3], 0.0f);
    // The power is 10 although the properties give no shininess.
    EXPECT_EQ(effect->GetMaterial()->power, 10.0f);

    const StreamMap* streams = effect->GetStreamMap();
    ASSERT_EQ(streams->GetElementCount(), 3);
    EXPECT_EQ(streams->GetElement(0), (VertexElement{SemanticPosition, 0, ElementFloat3}));
    EXPECT_EQ(streams->GetElement(1), (VertexElement{SemanticNormal, 0, ElementFloat3}));
    EXPECT_EQ(streams->GetElement(2), (VertexElement{SemanticTexCoord, 0, ElementFloat2}));

    const RenderStateBlock* effectStates = effect->GetRenderStates();
    EXPECT_TRUE(effect->IsRenderStatesEnabled());
    EXPECT_EQ(effectStates->values[1], 1u); // wireframe
    // isSet is checked along with the value, so that the 0 is known to have been written and is
    // not just an untouched entry.
    EXPECT_TRUE(effectStates->isSet[7]);
    EXPECT_EQ(effectStates->values[7], 0u); // cull none

    EffectPass* pass = effect->GetPass(0);
    const RenderStateBlock* passStates = pass->GetRenderStates();
    EXPECT_TRUE(pass->IsRenderStatesEnabled());
    EXPECT_EQ(passStates->values[29], 1u);
    EXPECT_TRUE(passStates->isSet[13] && passStates->isSet[35] && passStates->isSet[36]);
    // The OR of the three values is 0 only if each of them is 0.
    EXPECT_EQ(passStates->values[13] | passStates->values[35] | passStates->values[36], 0u);
    EXPECT_TRUE(passStates->isSet[4]);
    // State 4 follows "alphatested": 0 here, where the key is absent, and 1 in the next test,
    // where it is true.
    EXPECT_EQ(passStates->values[4], 0u);
    EXPECT_TRUE(pass->lighting);
    EXPECT_TRUE(pass->IsTextureStagesEnabled());

    const TextureStageSet* stages = pass->GetTextureStages();
    ASSERT_EQ(stages->count, 2);
    const TextureStage& diffuse = stages->stages[0];
    // Asking the host again returns the cached entry, so the pointers can be compared directly.
    // The check against null follows because two missing frames would also compare equal.
    EXPECT_EQ(diffuse.texture, host.getTexture("d.tga")->GetFrame(0));
    EXPECT_NE(diffuse.texture, nullptr);
    EXPECT_EQ(diffuse.filterMode, FilterMode::Trilinear);
    EXPECT_EQ(diffuse.addressU, AddressMode::Wrap);
    EXPECT_EQ(diffuse.colorOp, 4u);
    EXPECT_EQ(diffuse.colorArgument1, 2u);
    EXPECT_EQ(diffuse.colorArgument2, 0u);
    EXPECT_EQ(diffuse.alphaOp, 1u);
    EXPECT_TRUE(diffuse.setTexCoordIndex);
    const TextureStage& emissive = stages->stages[1];
    EXPECT_EQ(emissive.texture, host.getTexture("e.tga")->GetFrame(0));
    // As the second stage the emissive map gets colorOp 6 and colorArgument2 1. When it is the
    // only stage, as in the next test, it gets 1 and 2 instead.
    EXPECT_EQ(emissive.colorOp, 6u);
    EXPECT_EQ(emissive.colorArgument2, 1u);
    EXPECT_EQ(emissive.alphaOp, 0u);
}

TEST_F(FixedFunctionTest, LitMaterialWithoutDiffuseMapSelectsTheEmissiveMapAndIsNotLitPerItem) {
    folder.write("e.tga", test::tgaBytes(2, 2));
    const SceneMaterial m = setUp({{"emissivemap", "e.tga"}, {"alphatested", "true"}});
    EffectPass* pass = m.lightingEffect->GetPass(0);
    // The diffuse map decides this flag: the lit test above has one and expects true, while an
    // emissive map alone leaves it false.
    EXPECT_FALSE(pass->lighting);
    EXPECT_EQ(pass->GetRenderStates()->values[4], 1u);
    EXPECT_FALSE(m.lightingEffect->GetRenderStates()->isSet[7]); // cull mode left alone
    ASSERT_EQ(pass->GetTextureStages()->count, 1);
    EXPECT_EQ(pass->GetTextureStages()->stages[0].colorOp, 1u);
    EXPECT_EQ(pass->GetTextureStages()->stages[0].colorArgument2, 2u);
}

TEST_F(FixedFunctionTest, AdditiveMaterialGetsOnlyTheAdditiveEffect) {
    folder.write("d.tga", test::tgaBytes(2, 2));
    const SceneMaterial m = setUp({{"additive", "true"},
                                   {"doublesided", "true"},
                                   {"diffusemap", "d.tga"},
                                   {"emissivemap", "never-loaded.tga"}});
    EXPECT_EQ(m.lightingEffect, nullptr);
    ASSERT_NE(m.fogEffect, nullptr);
    Effect* effect = m.fogEffect;
    EXPECT_FALSE(effect->IsMaterialEnabled());
    ASSERT_EQ(effect->GetStreamMap()->GetElementCount(), 2);
    EXPECT_EQ(effect->GetStreamMap()->GetElement(1),
              (VertexElement{SemanticTexCoord, 0, ElementFloat2}));
    // State 1 is 2 without "wireframe", against 1 in the lit test, which sets it.
    EXPECT_EQ(effect->GetRenderStates()->values[1], 2u);
    EXPECT_FALSE(effect->GetRenderStates()->isSet[7]); // double-sided keeps the cull mode
    EffectPass* pass = effect->GetPass(0);
    EXPECT_FALSE(pass->lighting);
    EXPECT_TRUE(pass->GetRenderStates()->isSet[4]);
    EXPECT_FALSE(pass->GetRenderStates()->isSet[29]);
    ASSERT_EQ(pass->GetTextureStages()->count, 1); // no emissive stage
    EXPECT_EQ(pass->GetTextureStages()->stages[0].colorOp, 1u);
    EXPECT_EQ(pass->GetTextureStages()->stages[0].colorArgument2, 0u);
    EXPECT_TRUE(pass->IsTextureStagesEnabled());
    // The host counts each getTexture call, so a total of 1 proves that the emissive map was not
    // even asked for. Its file does not exist in the folder.
    EXPECT_EQ(host.textureRequests, 1);
}

TEST_F(FixedFunctionTest, TextureCacheSharesByExactName) {
    folder.write("wall.tga", test::tgaBytes(4, 4));
    folder.write("Wall.tga", test::tgaBytes(4, 4));
    const SceneMaterial a = setUp({{"diffusemap", "wall.tga"}});
    // Taken after the first material has loaded its texture, so any later rise comes from a new
    // load. The second material must add none, and the differently cased name exactly one.
    const size_t loads = host.log().starting("CreateTexture2D").size();
    const SceneMaterial b = setUp({{"diffusemap", "wall.tga"}});
    EXPECT_EQ(host.log().starting("CreateTexture2D").size(), loads);
    EXPECT_EQ(a.lightingEffect->GetPass(0)->GetTextureStages()->stages[0].texture,
              b.lightingEffect->GetPass(0)->GetTextureStages()->stages[0].texture);

    const SceneMaterial c = setUp({{"diffusemap", "Wall.tga"}});
    EXPECT_EQ(host.log().starting("CreateTexture2D").size(), loads + 1);
    EXPECT_NE(c.lightingEffect->GetPass(0)->GetTextureStages()->stages[0].texture,
              a.lightingEffect->GetPass(0)->GetTextureStages()->stages[0].texture);
    EXPECT_EQ(host.textures.size(), 2u);

    // The empty name gets an entry of its own and loads nothing.
    TextureObject* none = host.getTexture("");
    EXPECT_EQ(none->GetFrameCount(), 0u);
    EXPECT_EQ(host.getTexture(""), none);
    EXPECT_EQ(host.textures.size(), 3u);
}

TEST_F(FixedFunctionTest, TextureErrorPropagatesAndCachesNothing) {
    // Image type 7 is no TGA kind any reader takes.
    std::vector<uint8_t> unknown = test::tgaBytes(2, 2);
    unknown[2] = 7;
    folder.write("unknown.tga", unknown);
    // Calls parsed() and not the fixture's setUp(), because an exception would leave setUp()
    // before it could pass on ownership, and the test would have no pointer left to delete.
    SceneMaterial material = parsed({{"diffusemap", "unknown.tga"}});
    try {
        setupFixedFunctionMaterial(&material, &host);
        // ADD_FAILURE lets the test run on to the delete below, whereas FAIL would return from the
        // function at once.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Unknown file format");
    }
    // The effect may already be stored in the material when the texture load throws, and it then
    // belongs to the caller. Deleting a null pointer does nothing.
    delete material.lightingEffect;
    EXPECT_EQ(host.textures.size(), 0u);
}

} // namespace
} // namespace KAZ
