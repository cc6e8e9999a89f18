// The shader-path effects of scene materials and the attenuation map they share.

#include "renderer/SceneRenderer.h"

#include "core/Exception.h"
#include "graphics/Device.h"
#include "graphics/Effect.h"
#include "graphics/GpuProgram.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/StreamMap.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "graphics/Volume.h"
#include "scene/Scene.h"
#include "scene/SceneMaterial.h"

#include <cmath>
#include <cstdio>

namespace KAZ {

namespace {

// Texels along each edge of the attenuation map. The distance formula in createAttenuationMap
// reaches zero at texel 3, the last one, and the texel defines spell each coordinate as a single
// digit, so both rest on this size.
constexpr int32_t kAttenuationSize = 4;
static_assert(kAttenuationSize == 4, "the lighting program filters four texels along each axis");
// The largest specular exponent the lighting program builds by repeated squaring.
constexpr int kMaxWholeSpecularPower = 255;

// The vertex inputs the effects choose from. The described volumetric light takes the position
// alone; z-fill, emissive and fog add the texture coordinates; lighting takes all four, with a
// tangent of four floats.
const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kTexCoord{SemanticTexCoord, 0, ElementFloat2};
const VertexElement kNormal{SemanticNormal, 0, ElementFloat3};
const VertexElement kTangent{SemanticTangent, 0, ElementFloat4};

} // namespace

// Rounds to the nearest whole number and accepts it only when the exponent lies within 0.001 of
// it: 60.0000038 gives 60, while 12.5 and 300 give nothing. A tiny negative such as -0.0004 rounds
// to zero and is accepted as 0.
std::optional<int> wholeSpecularPower(float exponent) {
    // A material's shininess x 100 misses the whole number by a rounding step (0.6 x 100 is
    // 60.0000038 in floats); x^(n + 0.001) and x^n differ by less than a level of 255.
    const float nearest = std::round(exponent);
    // The first test is written as a negated "<=" so that a NaN, for which every comparison is
    // false, also ends here. Infinity does too, as its difference from itself is NaN. The
    // conversion to int below therefore only sees 0 ... 255.
    if (!(std::fabs(exponent - nearest) <= 1e-3f) || nearest < 0.0f ||
        nearest > static_cast<float>(kMaxWholeSpecularPower))
        return std::nullopt;
    return static_cast<int>(nearest);
}

namespace {

int profile(ShaderProfile p) {
    return static_cast<int>(p);
}

// The frame at time 0, or null without a texture object. Effects are built with this frame;
// lightingEffectFor replaces it for an animated diffuse texture, as it builds in the middle of a
// frame.
Texture2D* firstFrame(const TextureObject* texture) {
    return texture ? texture->GetFrame(0.0f) : nullptr;
}

// A material's map with an empty name still has a texture object, one without frames, so a
// non-null pointer alone does not tell that the map is there.
bool hasFrames(const TextureObject* texture) {
    return texture && texture->GetFrameCount() > 0;
}

// A new effect with one pass, its stream map built from `elements`, and the material's fill
// mode, double-sidedness and (unless `alphaTestState` is false) alpha test in the pass.
EffectPass* createEffect(Effect*& slot, const SceneMaterial& material,
                         std::initializer_list<VertexElement> elements, bool alphaTestState) {
    // Held by the unique_ptr until the end, so an exception on the way frees the half-built effect
    // and leaves `slot` as it was.
    auto effect = std::make_unique<Effect>();
    for (const VertexElement& element : elements)
        effect->GetStreamMap()->AddElement(element);
    effect->GetStreamMap()->Build();
    EffectPass* pass = effect->AddPass();
    RenderStateBlock* states = pass->EnableRenderStates();
    states->SetRenderState(RenderState::FillMode,
                           material.wireframe ? FillMode::Wireframe : FillMode::Solid);
    // A single-sided material leaves the cull mode out of the pass: which faces to cull depends on
    // whether a node is mirrored, and setCullBySign writes that into the node's own states.
    if (material.doubleSided)
        states->SetRenderState(RenderState::CullMode, CullMode::None);
    // Written as 0 or 1, so an opaque material switches the test off instead of inheriting it. The
    // fog effect passes false, and its pass then says nothing about the alpha test.
    if (alphaTestState)
        states->SetRenderState(RenderState::AlphaTest, material.alphaTested ? 1u : 0u);
    pass->EnableVertexProgram();
    pass->EnablePixelProgram();
    slot = effect.release();
    return pass;
}

// With options, their preamble is compiled in front of the source; without them the text is
// compiled as it stands, which here is the case of the described volumetric light. addSources
// makes the same distinction and has to keep matching this.
void compile(GpuProgram* program, const std::string& source, ShaderProfile shaderProfile,
             const char* entry, const ShaderOptions* options) {
    if (options)
        program->CompileWithOptions(source.c_str(), profile(shaderProfile), entry, *options);
    else
        program->Compile(source.c_str(), profile(shaderProfile), entry);
}

// The named constant with an automatic binding, added to the pass's vertex or pixel list.
void bindAutomatic(EffectPass* pass, bool vertex, const char* name, AutoBinding binding) {
    GpuProgram* program = vertex ? pass->GetVertexProgram() : pass->GetPixelProgram();
    GpuProgramParameter* parameter = program->GetParameter(name);
    // A program can lack a constant because the shader set does not declare it or because the HLSL
    // compiler dropped it as unused. The binding is then left out, and one builder can serve
    // several shader sets and entry points.
    if (!parameter)
        return;
    parameter->SetAutoBinding(binding);
    vertex ? pass->AddVertexParameter(parameter) : pass->AddPixelParameter(parameter);
}

// Binds a texture to a sampler of the pixel program, or does nothing when the program has no such
// sampler. The one address mode goes to all three axes, so the same call serves flat maps and the
// attenuation volume.
void bindTexture(EffectPass* pass, const char* name, Texture* texture, AddressMode address,
                 FilterMode filter, uint32_t anisotropy) {
    GpuProgramParameter* parameter = pass->GetPixelProgram()->GetParameter(name);
    if (!parameter)
        return;
    parameter->SetTexture(texture);
    parameter->SetAddressModes(address, address, address);
    parameter->SetFilter(filter, anisotropy);
    pass->AddPixelParameter(parameter);
}

// Shared by the builders and prepareMaterialEffects, so that both arrive at the same program text.
// The diffuse texture is asked for only by alpha-tested materials, whose holes must stay out of
// the depth; an opaque one needs no texture read for it.
ShaderOptions zFillOptions(const SceneMaterial& material, bool emissive) {
    ShaderOptions options;
    options.SetFlag("optTexture", material.alphaTested != 0);
    options.SetFlag("optEmissive", emissive);
    return options;
}

// The textured variant follows the map's name, the same test buildEmissiveEffect makes before it
// binds "emissiveMap". The two must agree, or the program would read a sampler that nothing was
// bound to.
ShaderOptions emissiveOptions(const SceneMaterial& material) {
    ShaderOptions options;
    options.SetFlag("optTextured", !material.emissiveMap.empty());
    options.SetFlag("optHightQuality", false);
    return options;
}

// The additive variant is the one buildFogEffect binds the diffuse texture for; the other is for
// lit materials.
ShaderOptions fogOptions(bool additive) {
    ShaderOptions options;
    options.SetFlag("optAdditive", additive);
    return options;
}

// The programs' sources as Compile takes them, for the device to translate ahead.
void addSources(std::vector<GpuProgramSource>& programs, const std::string& source,
                const ShaderOptions* options, ShaderProfile vertexProfile, const char* vertexEntry,
                ShaderProfile pixelProfile, const char* pixelEntry) {
    // The preamble goes first because its defines only act on the text after them. Both entry
    // points share one text, as they do when the effect is compiled.
    const std::string text = options ? options->BuildPreamble() + source : source;
    programs.push_back({text, profile(vertexProfile), vertexEntry});
    programs.push_back({text, profile(pixelProfile), pixelEntry});
}

} // namespace

Effect* SceneRenderer::lightingEffectFor(SceneMaterial& material, int lights) {
    // One light is served by the effect setupMaterialEffects built. An additive material has no
    // lighting effect, so null comes back for it whatever the count.
    if (lights <= 1 || !material.lightingEffect)
        return material.lightingEffect;
    // Two lights use element 0 and eight use element 6, the last of the array, so `lights` must
    // not exceed MaxLightsPerPass. The outer key is the address of the one-light effect, which is
    // why setupMaterialEffects clears the entry when it builds a new one.
    std::unique_ptr<Effect>& slot = multiLightEffects[material.lightingEffect][lights - 2];
    if (!slot) {
        // The builder fills a raw pointer, which the slot then takes over. If the build throws,
        // the slot stays empty and the next call tries again.
        Effect* effect = nullptr;
        buildLightingEffect(material, effect, lights);
        slot.reset(effect);
        const EffectParameters& p = parametersOf(effect);
        for (int i = 1; i < lights; ++i)
            if (!p.extraLights[i - 1].position || !p.extraLights[i - 1].color) {
                // Drawing with it would leave lights out of the picture.
                paths.lightsPerDraw = false;
                // The parameters are filed under the effect's address, so their entry has to go
                // along with the effect. `p` refers into that entry and must not be used from here
                // on.
                effectParameters.erase(effect);
                slot.reset();
                return nullptr;
            }
        // Built mid-frame: an animated texture shows the frame of the renderer's time.
        if (material.diffuseTexture && material.diffuseTexture->GetFrameCount() > 1)
            if (GpuProgramParameter* map = parametersOf(effect).diffuseMap)
                map->SetTexture(material.diffuseTexture->GetFrame(time));
    }
    return slot.get();
}

// An unknown effect, or null, gets one shared set in which each parameter is null, so callers need
// only the null checks they make for a missing constant. An unordered_map keeps its elements in
// place when others are added, so the reference holds until this effect's own entry is erased.
const SceneRenderer::EffectParameters& SceneRenderer::parametersOf(const Effect* effect) const {
    static const EffectParameters none;
    auto it = effectParameters.find(effect);
    return it == effectParameters.end() ? none : it->second;
}

void SceneRenderer::createAttenuationMap() {
    attenuationMap.reset(device->CreateTexture3D());
    attenuationMap->Create(FormatX8R8G8B8, UsageStatic, kAttenuationSize, kAttenuationSize,
                           kAttenuationSize, false);
    // Written as bytes: each texel holds the integer part of a x 255 in red, green and blue.
    Volume& volume = *attenuationMap->GetLevel(0);
    for (int32_t z = 0; z < kAttenuationSize; ++z)
        for (int32_t y = 0; y < kAttenuationSize; ++y)
            for (int32_t x = 0; x < kAttenuationSize; ++x) {
                // The distance from the light in texel steps: the light sits at texel (0, 0, 0)
                // and its radius ends at 3. Only one octant is stored; the mirrored address mode
                // the effects bind the map with supplies the other seven.
                const float d = std::sqrt(static_cast<float>(x * x + y * y + z * z));
                // Along an axis the distances 0, 1, 2 and 3 give 1, 0.723, 0.415 and 0, stored as
                // 255, 184, 105 and 0. The test for d > 3 is needed for the corners: at (3, 3, 3)
                // d is about 5.2, and pow of a negative base with the exponent 0.8 is NaN, which
                // has no valid conversion to a byte.
                const float a = d > 3.0f ? 0.0f : std::pow(1.0f - d / 3.0f, 0.8f);
                const auto level = static_cast<uint8_t>(a * 255.0f);
                // Rows and slices are reached through their pitches, since either may be padded
                // beyond the texels it holds.
                uint8_t* texel = volume.GetData() + z * volume.GetSlicePitch() +
                                 y * volume.GetRowPitch() + x * volume.GetBytesPerPixel();
                texel[0] = texel[1] = texel[2] = level; // blue, green, red
                texel[3] = 255;
            }
    // Build comes after the last byte is written. The lambda below still reads the volume's bytes,
    // so they have to remain readable after it.
    attenuationMap->Build();

    // The lighting program filters the map in arithmetic from the same texels (byte / 255, as
    // a texture read gives them; nine digits bring each float back exactly).
    attenuationTexels.clear();
    auto level = [&](int32_t x, int32_t y, int32_t z) {
        const uint8_t* texel = volume.GetData() + z * volume.GetSlicePitch() +
                               y * volume.GetRowPitch() + x * volume.GetBytesPerPixel();
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", static_cast<float>(texel[2]) / 255.0f);
        return std::string(number);
    };
    for (int32_t x = 0; x < kAttenuationSize; ++x)
        for (int32_t y = 0; y < kAttenuationSize; ++y) {
            // x and y go into the name and z runs through the four components. The first line is
            // ATTENUATION_TEXELS_00 with the values of the bytes 255, 184, 105 and 0, each divided
            // by 255. Sixteen such lines cover the map.
            attenuationTexels +=
                "#define ATTENUATION_TEXELS_" + std::to_string(x) + std::to_string(y) + " float4(";
            for (int32_t z = 0; z < kAttenuationSize; ++z)
                attenuationTexels += level(x, y, z) + (z + 1 < kAttenuationSize ? ", " : ")\n");
        }
}

Texture2D* SceneRenderer::normalWithSpecular(const SceneMaterial& material) {
    const auto key = std::make_pair(material.normalTexture, material.specularTexture);
    if (auto found = normalSpecularMaps.find(key); found != normalSpecularMaps.end())
        return found->second.get();
    // The entry is made before it is known whether the maps fit together. A pair that does not is
    // thus remembered as null, and later calls return that from the lookup above without comparing
    // the maps again.
    std::unique_ptr<Texture2D>& combined = normalSpecularMaps[key];
    Texture2D* normal = firstFrame(material.normalTexture);
    Texture2D* specular = firstFrame(material.specularTexture);
    const Surface* normalTop = normal ? normal->GetLevel(0) : nullptr;
    const Surface* specularTop = specular ? specular->GetLevel(0) : nullptr;
    // Both formats keep blue, green and red in the first three bytes. The fourth may be unused, as
    // it is never read: the combined alpha comes from the specular map's red.
    auto fourBytes = [](const Surface* s) {
        return s && s->GetData() &&
               (s->GetFormat() == FormatA8R8G8B8 || s->GetFormat() == FormatX8R8G8B8);
    };
    // The first two tests also establish that both frames exist, so the size and level comparisons
    // after them can follow the pointers.
    if (!fourBytes(normalTop) || !fourBytes(specularTop) ||
        normalTop->GetWidth() != specularTop->GetWidth() ||
        normalTop->GetHeight() != specularTop->GetHeight() ||
        normal->GetLevelCount() != specular->GetLevelCount())
        return nullptr;
    const int32_t width = normalTop->GetWidth(), height = normalTop->GetHeight();
    combined.reset(device->CreateTexture2D());
    combined->Create(FormatA8R8G8B8, UsageStatic, width, height, normal->GetLevelCount() > 1);
    Surface& top = *combined->GetLevel(0);
    // Bytes blue, green, red, alpha: the normal's colour and the specular map's red as alpha.
    // The mip chain is built from this level as the two maps' chains were built from theirs,
    // channel by channel, so every level holds what the two maps hold.
    for (int32_t y = 0; y < height; ++y) {
        // Each of the three surfaces advances by its own pitch, because equal widths do not mean
        // equal row padding. The cast widens the offset before the multiplication.
        const uint8_t* n = normalTop->GetData() + static_cast<size_t>(y) * normalTop->GetPitch();
        const uint8_t* s =
            specularTop->GetData() + static_cast<size_t>(y) * specularTop->GetPitch();
        uint8_t* out = top.GetData() + static_cast<size_t>(y) * top.GetPitch();
        for (int32_t x = 0; x < width; ++x) {
            out[4 * x] = n[4 * x];
            out[4 * x + 1] = n[4 * x + 1];
            out[4 * x + 2] = n[4 * x + 2];
            out[4 * x + 3] = s[4 * x + 2];
        }
    }
    combined->Build(0);
    // Equal level counts are what make the combined map a replacement at every distance. If the
    // built chain has another length, the texture is dropped; `combined` is the map's own entry,
    // so the null is remembered and the two maps are bound apart.
    if (combined->GetLevelCount() != normal->GetLevelCount())
        combined.reset();
    return combined.get();
}

void SceneRenderer::setupMaterialEffects(SceneMaterial* material) {
    if (!device || !settings.useShaders)
        SceneHost::setupMaterialEffects(material);
    // This has to come before any lighting effect is built: besides the texture it fills
    // attenuationTexels, which lightingProgram puts at the head of the source.
    if (!attenuationMap)
        createAttenuationMap();
    readMaterialShaders();
    // The builders below choose their variants by whether these textures have frames, so they must
    // be assigned first.
    assignMaterialTextures(*material);

    // Additive materials get neither depth nor lighting. Their null lighting effect is what later
    // steps recognise them by.
    if (!material->additive) {
        buildZFillEffect(*material);
        buildLightingEffect(*material, material->lightingEffect);
        // A new effect may take the address of a released one: the several-light effects
        // kept under that address belonged to another material.
        multiLightEffects.erase(material->lightingEffect);
    }
    buildEmissiveEffect(*material);
    // Must follow the lighting effect, because buildFogEffect picks the additive or the lit
    // variant by whether that effect exists.
    buildFogEffect(*material);
    if (material->lightingEffect)
        buildVolumeLightEffect(*material);
}

EffectPass* SceneRenderer::buildZFillShaderEffect(SceneMaterial& material, Effect*& slot,
                                                  ShaderProfile pixelProfile,
                                                  const char* pixelEntry, bool emissive) {
    EffectPass* pass = createEffect(slot, material, {kPosition, kTexCoord}, true);
    const ShaderOptions options = zFillOptions(material, emissive);
    compile(pass->GetVertexProgram(), zFillSource, ShaderProfile::VS_1_1, "vs_main", &options);
    compile(pass->GetPixelProgram(), zFillSource, pixelProfile, pixelEntry, &options);
    bindAutomatic(pass, true, "matProjViewMatrix", AutoBinding::ViewProjection);
    bindAutomatic(pass, true, "viewPosition", AutoBinding::CameraPosition);
    // The same condition as optTexture in zFillOptions, so the sampler is bound exactly for the
    // variant that asks for it.
    if (material.alphaTested)
        bindTexture(pass, "diffuseTexture", firstFrame(material.diffuseTexture), AddressMode::Wrap,
                    FilterMode::Trilinear, 0);
    if (emissive)
        bindTexture(pass, "emissiveMap", firstFrame(material.emissiveTexture), AddressMode::Wrap,
                    FilterMode::Trilinear, 0);
    // The entry is emptied before it is filled, since a new effect can get the address of a freed
    // one and would otherwise keep pointers into programs that are gone.
    EffectParameters& p = effectParameters[slot];
    p = EffectParameters{};
    // Unlike the view-projection matrix, the world matrix is not added to the pass: it changes
    // from node to node, so the passes add it with each node's draw.
    if ((p.world = pass->GetVertexProgram()->GetParameter("matWorldMatrix")))
        p.world->SetAutoBinding(AutoBinding::World);
    return pass;
}

void SceneRenderer::buildZFillEffect(SceneMaterial& material) {
    EffectPass* pass = buildZFillShaderEffect(material, material.zFillEffect, ShaderProfile::PS_1_1,
                                              "ps_main", !material.emissiveMap.empty());
    // buildZFillShaderEffect has just made this entry, with the world matrix in it, so it is added
    // to and not reset. The distance effect uses the same builder without this step, and these
    // three stay null there.
    EffectParameters& p = effectParameters[material.zFillEffect];
    p.density = pass->GetPixelProgram()->GetParameter("density");
    p.fogColor = pass->GetPixelProgram()->GetParameter("fogColor");
    p.emissiveScale = pass->GetPixelProgram()->GetParameter("emissiveScale");
}

// Both buildLightingEffect and prepareMaterialEffects take the program from here, so the text
// translated ahead is the text compiled later.
SceneRenderer::LightingProgram SceneRenderer::lightingProgram(SceneMaterial& material, int lights) {
    LightingProgram program;
    const bool bumpMap = hasFrames(material.normalTexture);
    const bool specularMap = hasFrames(material.specularTexture);
    // Two separate questions: optSpecMap says that the map exists, optSpecular also needs the
    // setting. With the setting off, a material with a specular map has the first flag set and the
    // second clear.
    const bool specular = specularMap && settings.specularEnabled;
    std::string defines = attenuationTexels;
    if (lights > 1)
        defines += "#define LIGHT_COUNT " + std::to_string(lights) + "\n";
    // A shininess of 0.6 gives the define SPECULAR_POWER 60. One of 0.125 stands for 12.5, which
    // is not whole, so no define is written and the exponent comes from the "shininess" constant.
    if (const std::optional<int> power = wholeSpecularPower(material.shininess * 100.0f);
        specular && power)
        defines += "#define SPECULAR_POWER " + std::to_string(*power) + "\n";
    program.source = defines + perPixelSource;
    const FilterMode filter = static_cast<FilterMode>(settings.textureFilter);
    // One read for the normal and the specular mask where the two maps can share a texture
    // (the specular map is not filtered anisotropically, so then they are read apart) and the
    // lighting program can take them so.
    program.normalAndSpecular =
        bumpMap && specular && filter != FilterMode::Anisotropic && specularInNormalMap
            ? normalWithSpecular(material)
            : nullptr;
    program.options.SetFlag("optSpecular", specular);
    program.options.SetFlag("optBumpMap", bumpMap);
    program.options.SetFlag("optSpecMap", specularMap);
    program.options.SetFlag("optSpecularInNormalMap", program.normalAndSpecular != nullptr);
    program.emissive = paths.emissiveWithLights && hasFrames(material.emissiveTexture);
    program.options.SetFlag("optEmissive", program.emissive);
    return program;
}

// Repeats the choices of the build functions: source, options, profile and entry point of each
// program. A change in one of those must be made here too, or the program translated ahead no
// longer matches the one the effect compiles.
void SceneRenderer::prepareMaterialEffects(const std::vector<SceneMaterial*>& materials) {
    if (!device || !settings.useShaders)
        return;
    if (!attenuationMap)
        createAttenuationMap();
    readMaterialShaders();
    std::vector<GpuProgramSource> programs;
    for (SceneMaterial* material : materials) {
        // lightingProgram asks whether the maps have frames, so the textures are needed already.
        // setupMaterialEffects assigns them again, and the texture cache answers with the same
        // objects.
        assignMaterialTextures(*material);
        const bool lit = !material->additive;
        if (lit) {
            const ShaderOptions zFill = zFillOptions(*material, !material->emissiveMap.empty());
            addSources(programs, zFillSource, &zFill, ShaderProfile::VS_1_1, "vs_main",
                       ShaderProfile::PS_1_1, "ps_main");
            const LightingProgram lighting = lightingProgram(*material, 1);
            addSources(programs, lighting.source, &lighting.options, ShaderProfile::VS_1_1,
                       "vs_main", ShaderProfile::PS_2_0, "ps_main");
        }
        const ShaderOptions emissive = emissiveOptions(*material);
        addSources(programs, glowSource, &emissive, ShaderProfile::VS_1_1, "vs_emissive",
                   ShaderProfile::PS_2_0, "ps_emissive");
        // The lighting effect is built for every material that is not additive.
        const ShaderOptions fog = fogOptions(!lit);
        addSources(programs, fogSource, &fog, ShaderProfile::VS_1_1, "vs_main",
                   ShaderProfile::PS_2_0, "ps_main");
        // The same branch as in buildVolumeLightEffect: the distance variant of the z-fill source
        // when the light is worked out with screen quads, otherwise the volumetric program, which
        // takes no options.
        if (lit && paths.volumeScreen) {
            const ShaderOptions distance = zFillOptions(*material, false);
            addSources(programs, zFillSource, &distance, ShaderProfile::VS_1_1, "vs_main",
                       ShaderProfile::PS_2_0, "ps_distance");
        } else if (lit) {
            addSources(programs, volumeLightSource, nullptr, ShaderProfile::VS_1_1, "vs_main",
                       ShaderProfile::PS_2_0, "ps_main");
        }
    }
    if (!programs.empty())
        device->PrepareGpuPrograms(programs);
}

void SceneRenderer::readMaterialShaders() {
    // A filled z-fill source marks the whole step as done, so the paths below are decided once and
    // a later call cannot switch lightsPerDraw back on after lightingEffectFor turned it off.
    if (!zFillSource.empty())
        return;
    zFillSource = readShader("zfill.sh");
    perPixelSource = readShader("perpixel.sh");
    if (fogSource.empty())
        fogSource = readShader("fog.sh");
    if (volumeLightSource.empty())
        volumeLightSource = readShader("volumeLight.sh");
    // The many-light programs are checked for their lights' parameters as they are built.
    paths.lightsPerDraw = perPixelSource.find("LIGHT_COUNT") != std::string::npos;
    // These tests look for the name anywhere in the text, comments included. A shader set that
    // does not offer a path must therefore not mention its name at all.
    paths.emissiveInZFill = zFillSource.find("emissiveScale") != std::string::npos;
    paths.emissiveWithLights = perPixelSource.find("emissiveScale") != std::string::npos;
    paths.litDepthPass = paths.lightsPerDraw && paths.emissiveWithLights &&
                         perPixelSource.find("fogColor") != std::string::npos;
    specularInNormalMap = perPixelSource.find("optSpecularInNormalMap") != std::string::npos;
    // This can only withdraw the screen path, never grant it: the distance entry point is one of
    // several things that path needs.
    if (!shaderDefines(zFillSource, "ps_distance"))
        paths.volumeScreen = false;
}

void SceneRenderer::assignMaterialTextures(SceneMaterial& material) {
    material.diffuseTexture = getTexture(material.diffuseMap);
    material.normalTexture = getTexture(material.normalMap);
    material.specularTexture = getTexture(material.specularMap);
    material.emissiveTexture = getTexture(material.emissiveMap);
}

void SceneRenderer::buildLightingEffect(SceneMaterial& material, Effect*& slot, int lights) {
    EffectPass* pass =
        createEffect(slot, material, {kPosition, kTexCoord, kNormal, kTangent}, true);
    // These repeat the tests in lightingProgram and have to agree with them, so that each map the
    // program was compiled to read is also bound.
    const bool bumpMap = hasFrames(material.normalTexture);
    const bool specularMap = hasFrames(material.specularTexture);
    const bool specular = specularMap && settings.specularEnabled;
    const float exponent = material.shininess * 100.0f;
    const FilterMode filter = static_cast<FilterMode>(settings.textureFilter);
    // Clamped before the conversion, as a setting of -1 would become 4294967295 when made
    // unsigned.
    const uint32_t anisotropy = static_cast<uint32_t>(std::max(settings.maxAnisotropy, 0));
    const LightingProgram program = lightingProgram(material, lights);
    Texture2D* normalAndSpecular = program.normalAndSpecular;
    const bool emissive = program.emissive;
    compile(pass->GetVertexProgram(), program.source, ShaderProfile::VS_1_1, "vs_main",
            &program.options);
    compile(pass->GetPixelProgram(), program.source, ShaderProfile::PS_2_0, "ps_main",
            &program.options);

    GpuProgram* pixel = pass->GetPixelProgram();
    bindAutomatic(pass, true, "matViewProj", AutoBinding::ViewProjection);
    bindTexture(pass, "diffuseMap", firstFrame(material.diffuseTexture), AddressMode::Wrap, filter,
                anisotropy);
    if (GpuProgramParameter* color = pixel->GetParameter("diffuseColor")) {
        color->SetFloat4(material.diffuseColor[0], material.diffuseColor[1],
                         material.diffuseColor[2], material.diffuseColor[3]);
        pass->AddPixelParameter(color);
    }
    // The combined texture takes the normal map's place under the same sampler name. The program
    // was compiled with optSpecularInNormalMap in just that case, and "specularMap" is left
    // unbound below.
    if (bumpMap)
        bindTexture(pass, "normalMap",
                    normalAndSpecular ? normalAndSpecular : firstFrame(material.normalTexture),
                    AddressMode::Wrap, filter, anisotropy);
    bindAutomatic(pass, true, "viewPosition", AutoBinding::CameraPosition);
    if (specular) {
        // With anisotropic filtering chosen, the specular map falls back to trilinear; the other
        // filters apply to it unchanged.
        const bool anisotropic = filter == FilterMode::Anisotropic;
        if (!normalAndSpecular)
            bindTexture(pass, "specularMap", firstFrame(material.specularTexture),
                        AddressMode::Wrap, anisotropic ? FilterMode::Trilinear : filter,
                        anisotropic ? 0 : anisotropy);
        if (GpuProgramParameter* shininess = pixel->GetParameter("shininess")) {
            shininess->SetFloat(exponent);
            pass->AddPixelParameter(shininess);
        }
    }
    // Mirroring about zero makes the stored octant serve negative offsets from the light, and
    // further out the edge texel repeats. Every texel with a coordinate of 3 is at least 3 away
    // from the corner and so holds 0, which means that the repeated edge adds no light beyond the
    // radius.
    bindTexture(pass, "attenuationMap", attenuationMap.get(), AddressMode::MirrorOnce,
                FilterMode::Trilinear, 0);
    if (emissive)
        bindTexture(pass, "emissiveMap", firstFrame(material.emissiveTexture), AddressMode::Wrap,
                    FilterMode::Trilinear, 0);

    EffectParameters& p = effectParameters[slot];
    p = EffectParameters{};
    GpuProgram* vertex = pass->GetVertexProgram();
    // Lights 1 ... hold position and radius in one vector: a node's draw then adds at most
    // 4 + (MaxLightsPerPass - 1) vertex parameters, within what a render item holds.
    for (int i = 1; i < lights; ++i) {
        // Light 1 is looked up as "light1" and "lightColor1" and goes into element 0. Light 0
        // keeps the separate names below, which the one-light program uses as well.
        const std::string n = std::to_string(i);
        p.extraLights[i - 1] = {vertex->GetParameter(("light" + n).c_str()),
                                pixel->GetParameter(("lightColor" + n).c_str())};
    }
    if ((p.world = vertex->GetParameter("matWorld")))
        p.world->SetAutoBinding(AutoBinding::World);
    if ((p.worldInverse = vertex->GetParameter("matWorldInverse")))
        p.worldInverse->SetAutoBinding(AutoBinding::InverseWorld);
    p.lightPosition = vertex->GetParameter("lightPosition");
    p.radius = vertex->GetParameter("radius");
    p.lightColor = pixel->GetParameter("lightColor");
    p.density = pixel->GetParameter("density");
    p.diffuseMap = pixel->GetParameter("diffuseMap");
    p.fogColor = pixel->GetParameter("fogColor");
    // Looked up only when the program was built to add the emissive light, so that a null here
    // tells the passes it does not.
    if (emissive)
        p.emissiveScale = pixel->GetParameter("emissiveScale");
}

void SceneRenderer::buildEmissiveEffect(SceneMaterial& material) {
    EffectPass* pass =
        createEffect(material.emissiveEffect, material, {kPosition, kTexCoord}, true);
    const ShaderOptions options = emissiveOptions(material);
    compile(pass->GetVertexProgram(), glowSource, ShaderProfile::VS_1_1, "vs_emissive", &options);
    compile(pass->GetPixelProgram(), glowSource, ShaderProfile::PS_2_0, "ps_emissive", &options);
    // Tested by name, as in emissiveOptions. The diffuse texture after it is bound for either
    // variant.
    if (!material.emissiveMap.empty())
        bindTexture(pass, "emissiveMap", firstFrame(material.emissiveTexture), AddressMode::Wrap,
                    FilterMode::Trilinear, 0);
    bindTexture(pass, "diffuseMap", firstFrame(material.diffuseTexture), AddressMode::Wrap,
                FilterMode::Trilinear, 0);
    bindAutomatic(pass, true, "matViewProjMatrix", AutoBinding::ViewProjection);

    EffectParameters& p = effectParameters[material.emissiveEffect];
    p = EffectParameters{};
    if ((p.world = pass->GetVertexProgram()->GetParameter("matWorldMatrix")))
        p.world->SetAutoBinding(AutoBinding::World);
}

void SceneRenderer::buildFogEffect(SceneMaterial& material) {
    EffectPass* pass = createEffect(material.fogEffect, material, {kPosition, kTexCoord}, false);
    // Agrees with the `!lit` that prepareMaterialEffects passes, as long as the lighting effect
    // has been built before this.
    const bool additive = material.lightingEffect == nullptr;
    const ShaderOptions options = fogOptions(additive);
    compile(pass->GetVertexProgram(), fogSource, ShaderProfile::VS_1_1, "vs_main", &options);
    compile(pass->GetPixelProgram(), fogSource, ShaderProfile::PS_2_0, "ps_main", &options);
    bindAutomatic(pass, true, "matViewProjMatrix", AutoBinding::ViewProjection);
    bindAutomatic(pass, false, "viewPosition", AutoBinding::CameraPosition);
    if (additive)
        bindTexture(pass, "diffuseMap", firstFrame(material.diffuseTexture), AddressMode::Wrap,
                    FilterMode::Trilinear, 0);

    EffectParameters& p = effectParameters[material.fogEffect];
    p = EffectParameters{};
    if ((p.world = pass->GetVertexProgram()->GetParameter("matWorldMatrix")))
        p.world->SetAutoBinding(AutoBinding::World);
    p.density = pass->GetPixelProgram()->GetParameter("density");
    p.fogColor = pass->GetPixelProgram()->GetParameter("fogColor");
}

void SceneRenderer::buildVolumeLightEffect(SceneMaterial& material) {
    // With screen quads the material only supplies its distance from the eye. The lights belong to
    // the screen programs, so this effect has no light parameters and its entry holds just the
    // world matrix.
    if (paths.volumeScreen) {
        buildZFillShaderEffect(material, material.volumeLightEffect, ShaderProfile::PS_2_0,
                               "ps_distance", false);
        return;
    }
    EffectPass* pass = createEffect(material.volumeLightEffect, material, {kPosition}, true);
    compile(pass->GetVertexProgram(), volumeLightSource, ShaderProfile::VS_1_1, "vs_main", nullptr);
    compile(pass->GetPixelProgram(), volumeLightSource, ShaderProfile::PS_2_0, "ps_main", nullptr);
    bindAutomatic(pass, true, "matViewProjMatrix", AutoBinding::ViewProjection);
    bindAutomatic(pass, false, "viewPosition", AutoBinding::CameraPosition);
    bindTexture(pass, "attenuationMap", attenuationMap.get(), AddressMode::MirrorOnce,
                FilterMode::Trilinear, 0);
    GpuProgram* vertex = pass->GetVertexProgram();
    GpuProgram* pixel = pass->GetPixelProgram();
    EffectParameters& p = effectParameters[material.volumeLightEffect];
    p = EffectParameters{};
    if ((p.world = vertex->GetParameter("matWorld")))
        p.world->SetAutoBinding(AutoBinding::World);
    // Here the light's position and radius are constants of the pixel program, where the lighting
    // effect has them in its vertex program, and the radius is named "lightRadius". A pass adding
    // them must use the matching parameter list.
    p.lightPosition = pixel->GetParameter("lightPosition");
    p.lightColor = pixel->GetParameter("lightColor");
    p.radius = pixel->GetParameter("lightRadius");
    p.density = pixel->GetParameter("density");
    p.intensity = pixel->GetParameter("volumeLightIntensity");
}

} // namespace KAZ
