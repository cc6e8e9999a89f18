/*
 * Turns a scene material's string properties into typed fields, and those fields into one
 * fixed-function effect. parseMaterialProperties has to run first, because the setup picks its
 * path and its texture stages from the fields the parser wrote. setupFixedFunctionMaterial then
 * takes the additive or the lit path, and each hands its new effect to the material before filling
 * in streams, render states and texture stages. An empty diffuse or emissive map name simply adds
 * no stage.
 */
#include "scene/SceneMaterial.h"

#include <sstream>

#include "graphics/Effect.h"
#include "graphics/StreamMap.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "scene/SceneHost.h"

namespace KAZ {

namespace {

// The result points at the string inside the map, so it is valid only while that entry exists;
// null means the key is absent.
const std::string* find(const std::map<std::string, std::string>& properties, const char* key) {
    auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
}

// Only the exact lowercase text true sets the flag; True, 1 or a value with spaces around it gives
// 0.
uint8_t flag(const std::map<std::string, std::string>& properties, const char* key) {
    const std::string* value = find(properties, key);
    return value && *value == "true" ? 1 : 0;
}

// An absent key and an empty value both come back as an empty string, which the setup code takes
// as no map.
std::string text(const std::map<std::string, std::string>& properties, const char* key) {
    const std::string* value = find(properties, key);
    return value ? *value : std::string();
}

} // namespace

void parseMaterialProperties(const std::map<std::string, std::string>& properties,
                             SceneMaterial& material) {
    material.additive = flag(properties, "additive");
    material.alphaTested = flag(properties, "alphatested");

    // A failed extraction stores 0 and stops the later ones, whose values stay 0.
    unsigned int rgb[3] = {0, 0, 0};
    if (const std::string* value = find(properties, "diffusecolor")) {
        // Reading stops at the first character that does not fit a number: 255 128 64 fills all
        // three, while 255,128,64 fails at the comma and leaves 255, 0, 0.
        std::istringstream in(*value);
        in >> rgb[0] >> rgb[1] >> rgb[2];
    }
    // Maps 0..255 to 0..1, so 51 becomes about 0.2. Values are not clamped: 510 gives about 2.
    const float scale = 1.0f / 255.0f;
    for (int i = 0; i < 3; ++i)
        material.diffuseColor[i] = static_cast<float>(rgb[i]) * scale;
    material.diffuseColor[3] = 1.0f;

    material.emissive = flag(properties, "emissive");
    material.emissiveMap = text(properties, "emissivemap");
    material.normalMap = text(properties, "normalmap");

    float shininess = 0.0f;
    if (const std::string* value = find(properties, "shininess")) {
        std::istringstream in(*value);
        in >> shininess;
    }
    material.shininess = shininess;

    material.specularMap = text(properties, "specularmap");
    material.doubleSided = flag(properties, "doublesided");
    material.wireframe = flag(properties, "wireframe");
    material.diffuseMap = text(properties, "diffusemap");
}

namespace {

// Texture-stage operation and argument codes of the fixed-function path.
constexpr uint32_t kOpDisable = 0;
constexpr uint32_t kOpSelectArg1 = 1;
constexpr uint32_t kOpModulate2x = 4;
constexpr uint32_t kOpAdd = 6;
constexpr uint32_t kArgDiffuse = 0;
constexpr uint32_t kArgCurrent = 1;
constexpr uint32_t kArgTexture = 2;

// Holds the settings that diffuse and emissive stages share; the caller adds the operations. The
// lookup result is dereferenced unchecked, so getTexture must return a texture for every name
// passed here.
TextureStage textureStage(SceneHost* host, const std::string& name) {
    TextureStage stage;
    stage.SetTexture(host->getTexture(name)->GetFrame(0.0f));
    stage.SetAddress(AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap);
    stage.SetFilter(FilterMode::Trilinear, 0);
    return stage;
}

uint32_t fillMode(const SceneMaterial& material) {
    return static_cast<uint32_t>(material.wireframe ? FillMode::Wireframe : FillMode::Solid);
}

void setupLit(SceneMaterial& material, SceneHost* host) {
    // The material gets the pointer before the effect is configured, so an exception further down
    // leaves the effect reachable through it. An earlier pointer is overwritten without being
    // freed, so run the setup once per material.
    auto owned = std::make_unique<Effect>();
    Effect* effect = owned.get();
    material.lightingEffect = owned.release(); // the scene frees its materials' effects
    EffectPass* pass = effect->AddPass();

    Material* lighting = effect->GetMaterial();
    for (int i = 0; i < 4; ++i)
        lighting->diffuse[i] = material.diffuseColor[i];
    const float specular[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
        lighting->specular[i] = specular[i];
    lighting->power = 10.0f;
    effect->EnableMaterial();

    StreamMap* streams = effect->GetStreamMap();
    streams->AddElement({SemanticPosition, 0, ElementFloat3});
    streams->AddElement({SemanticNormal, 0, ElementFloat3});
    streams->AddElement({SemanticTexCoord, 0, ElementFloat2});
    streams->Build();

    RenderStateBlock* effectStates = effect->GetRenderStates();
    effectStates->SetRenderState(RenderState::FillMode, fillMode(material));
    if (material.doubleSided)
        effectStates->SetRenderState(RenderState::CullMode, CullMode::None);
    effect->EnableRenderStates();

    RenderStateBlock* passStates = pass->GetRenderStates();
    passStates->SetRenderState(RenderState::Lighting, 1u);
    passStates->SetRenderState(RenderState::Specular, 0u);
    passStates->SetRenderState(RenderState::DiffuseMaterialSource, 0u);
    passStates->SetRenderState(RenderState::SpecularMaterialSource, 0u);
    passStates->SetRenderState(RenderState::AlphaTest, material.alphaTested ? 1u : 0u);
    pass->EnableRenderStates();

    if (!material.diffuseMap.empty()) {
        TextureStage stage = textureStage(host, material.diffuseMap);
        // Doubling the product lets light brighten the texture: a texel of 0.5 stays 0.5 under
        // diffuse 0.5 and reaches 1 under diffuse 1.
        stage.SetColorOp(kOpModulate2x, kArgTexture, kArgDiffuse);
        stage.SetAlphaOp(kOpSelectArg1, kArgTexture, kArgTexture);
        stage.SetTexCoordIndex(0);
        pass->GetTextureStages()->AddStage(stage);
        // The pass lights each item with the item's own fixed-function lights.
        pass->lighting = true;
    }
    if (!material.emissiveMap.empty()) {
        TextureStage stage = textureStage(host, material.emissiveMap);
        // Current is the result of the stage before, so the emissive texture is added on top of
        // the lit diffuse one and this stage has to come second. Without a diffuse map there is no
        // earlier texture stage, and the emissive texture is taken alone.
        if (!material.diffuseMap.empty())
            stage.SetColorOp(kOpAdd, kArgTexture, kArgCurrent);
        else
            stage.SetColorOp(kOpSelectArg1, kArgTexture, kArgTexture);
        stage.SetAlphaOp(kOpDisable, kArgTexture, kArgTexture);
        stage.SetTexCoordIndex(0);
        pass->GetTextureStages()->AddStage(stage);
    }
    pass->EnableTextureStages();
}

// Reads only the alpha-test, wireframe and diffuse-map fields; the diffuse colour and emissive map
// have no effect on this path, and its vertex layout has no normal.
void setupAdditive(SceneMaterial& material, SceneHost* host) {
    auto owned = std::make_unique<Effect>();
    Effect* effect = owned.get();
    material.fogEffect = owned.release(); // the scene frees its materials' effects
    EffectPass* pass = effect->AddPass();

    const uint32_t alphaTest = material.alphaTested ? 1u : 0u;
    pass->GetRenderStates()->SetRenderState(RenderState::AlphaTest, alphaTest);
    pass->EnableRenderStates();

    StreamMap* streams = effect->GetStreamMap();
    streams->AddElement({SemanticPosition, 0, ElementFloat3});
    streams->AddElement({SemanticTexCoord, 0, ElementFloat2});
    streams->Build();

    // Additive materials keep the queue's cull mode even when double-sided.
    effect->GetRenderStates()->SetRenderState(RenderState::FillMode, fillMode(material));
    effect->EnableRenderStates();

    pass->GetRenderStates()->SetRenderState(RenderState::AlphaTest, alphaTest);
    pass->EnableRenderStates();

    if (!material.diffuseMap.empty()) {
        TextureStage stage = textureStage(host, material.diffuseMap);
        stage.SetColorOp(kOpSelectArg1, kArgTexture, kArgDiffuse);
        stage.SetAlphaOp(kOpSelectArg1, kArgTexture, kArgTexture);
        stage.SetTexCoordIndex(0);
        pass->GetTextureStages()->AddStage(stage);
    }
    pass->EnableTextureStages();
}

} // namespace

// Each call sets one effect pointer, fogEffect for additive materials and lightingEffect for the
// rest; the other effect pointers keep their values.
void setupFixedFunctionMaterial(SceneMaterial* material, SceneHost* host) {
    material->device = host->getDevice();
    if (material->additive)
        setupAdditive(*material, host);
    else
        setupLit(*material, host);
}

} // namespace KAZ
