// The passes of the shader-path frame: depth, per-light lighting and volumetric light,
// emissive, fog and glow.

#include "renderer/SceneRenderer.h"

#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "graphics/Effect.h"
#include "graphics/GpuProgram.h"
#include "graphics/RenderQueue.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/Texture.h"
#include "renderer/LightScissor.h"
#include "renderer/ScreenQuad.h"
#include "renderer/SpriteBatch.h"
#include "scene/SceneMaterial.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace KAZ {

namespace {

void addVertex(SceneNode& node, GpuProgramParameter* parameter) {
    if (parameter)
        node.AddVertexParameter(parameter);
}

void addPixel(SceneNode& node, GpuProgramParameter* parameter) {
    if (parameter)
        node.AddPixelParameter(parameter);
}

void setFloat(GpuProgramParameter* parameter, float value) {
    if (parameter)
        parameter->SetFloat(value);
}

void setFloat4(GpuProgramParameter* parameter, const float value[4]) {
    if (parameter)
        parameter->SetFloat4(value[0], value[1], value[2], value[3]);
}

void setFloat3(GpuProgramParameter* parameter, const Vector3& value) {
    if (parameter)
        parameter->SetFloat3(value.x, value.y, value.z);
}

void flushAndClear(RenderQueue& queue) {
    queue.Flush();
    queue.Clear();
}

// The light's colour through the light filter, component by component.
std::array<float, 4> filteredColor(const LightAnimator& light, const float filter[4]) {
    return {light.colour[0] * filter[0], light.colour[1] * filter[1], light.colour[2] * filter[2],
            light.colour[3] * filter[3]};
}

// Whether a light adds anything: one of no radius (or a NaN one) lights nothing, and the
// programs' light-relative positions would divide by its radius.
bool addsLight(const LightAnimator& light) {
    return light.radius > 0.0f;
}

// The node's lights that add light this frame.
size_t lightsAdding(const SceneNode& node) {
    size_t lights = 0;
    for (const LightAnimator* light : node.lights)
        lights += light->visible && addsLight(*light);
    return lights;
}

// Widens `scissor` (the union of the rectangles of the lights so far; none when one of them had
// none) by the next light's `rect`.
void unite(std::optional<ScissorRect>& scissor, const std::optional<ScissorRect>& rect,
           bool first) {
    if (first || !rect || !scissor) {
        scissor = first ? rect : std::nullopt;
        return;
    }
    scissor->left = std::min(scissor->left, rect->left);
    scissor->top = std::min(scissor->top, rect->top);
    scissor->right = std::max(scissor->right, rect->right);
    scissor->bottom = std::max(scissor->bottom, rect->bottom);
}

} // namespace

RenderStateBlock* SceneRenderer::addOntoLaidDownSurfaces() {
    RenderStateBlock* states = mainQueue->GetRenderStates();
    states->SetRenderState(RenderState::DepthCompare, CompareFunc::Equal);
    states->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    states->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
    states->SetRenderState(RenderState::DepthWrite, 0u);
    states->SetRenderState(RenderState::AlphaBlend, 1u);
    return states;
}

bool SceneRenderer::fogInDepthPass(const SceneNode& node) const {
    const SceneMaterial& material = *node.material;
    if (!material.zFillEffect || !material.lightingEffect)
        return false;
    const EffectParameters& zFill = parametersOf(material.zFillEffect);
    if (!zFill.density || !zFill.fogColor || !parametersOf(material.lightingEffect).density)
        return false;
    const size_t lights = lightsAdding(node);
    if (lights == 0)
        return true;
    // The emissive light laid down would not be clipped with the lights.
    const bool emissiveLaidDown =
        !material.emissiveMap.empty() && zFill.emissiveScale && !emissiveWithLights(node);
    return !emissiveLaidDown &&
           lights <= static_cast<size_t>(paths.lightsPerDraw ? MaxLightsPerPass : 1);
}

bool SceneRenderer::emissiveWithLights(const SceneNode& node) const {
    const SceneMaterial& material = *node.material;
    if (!paths.emissiveWithLights || material.emissiveMap.empty() || !material.lightingEffect ||
        !parametersOf(material.lightingEffect).emissiveScale)
        return false;
    const size_t lights = lightsAdding(node);
    return lights > 0 && lights <= static_cast<size_t>(paths.lightsPerDraw ? MaxLightsPerPass : 1);
}

void SceneRenderer::zFillPass(bool emissive) {
    // The nodes in groups by what they lay down (their lit fog, their emissive light), each
    // node's group worked out once: the parameters are the effect's, shared by its nodes, so
    // each group is drawn with its own values.
    const bool fog = emissive && fogDensity != 0.0f;
    for (std::vector<SceneNode*>& group : zFillGroups)
        group.clear();
    for (SceneNode* node : visibility.getNodes()) {
        if (!node->visible || !node->material->zFillEffect || (emissive && litInDepthPass(*node)))
            continue;
        const bool fogged = fog && fogInDepthPass(*node);
        const bool glowing = emissive && !emissiveWithLights(*node);
        zFillGroups[fogged * 2 + glowing].push_back(node);
    }
    // Fogged first, and glowing first within each, as the frame has always laid them down.
    for (int group = 3; group >= 0; --group) {
        if (zFillGroups[group].empty())
            continue;
        const bool fogged = group >= 2;
        const bool glowing = group % 2 == 1;
        for (SceneNode* node : zFillGroups[group]) {
            Effect* effect = node->material->zFillEffect;
            const EffectParameters& p = parametersOf(effect);
            setFloat(p.emissiveScale, glowing ? 1.0f : 0.0f);
            setFloat(p.density, fogged ? fogDensity : 0.0f);
            setFloat4(p.fogColor, fogColor);
            addVertex(*node, p.world);
            addPixel(*node, p.emissiveScale);
            addPixel(*node, p.density);
            addPixel(*node, p.fogColor);
            setCullBySign(*node);
            depthQueue->Add(*node, effect);
        }
        flushAndClear(*depthQueue);
        clearVisibleParameters();
    }
}

std::optional<ScissorRect> SceneRenderer::sphereOnScreen(const Vector3& centre,
                                                         float radius) const {
    if (!settings.scissorEnabled)
        return std::nullopt;
    const float pi = std::acos(-1.0f);
    const int32_t width = static_cast<int32_t>(settings.screenWidth);
    const int32_t height = static_cast<int32_t>(settings.screenHeight);
    const LightScissorRect rect =
        LightScissor(centre, camera->GetViewMatrix(), radius,
                     camera->GetFieldOfView() * pi / 180.0f, width, height);
    if (!rect.valid)
        return std::nullopt;
    ScissorRect scissor;
    scissor.left = width - rect.x - rect.width;
    scissor.top = rect.y;
    scissor.right = width - rect.x;
    scissor.bottom = rect.y + rect.height;
    return scissor;
}

std::optional<ScissorRect> SceneRenderer::onPassTarget(std::optional<ScissorRect> rect) const {
    if (!rect || (passWidth == settings.screenWidth && passHeight == settings.screenHeight))
        return rect;
    // A target of another size (the volumetric light's) shows the same view squeezed to its
    // size, whatever its own aspect: the screen's rectangle is scaled to it, out to whole
    // pixels.
    const auto width = static_cast<int32_t>(settings.screenWidth);
    const auto height = static_cast<int32_t>(settings.screenHeight);
    auto scaled = [](int32_t value, uint32_t to, int32_t from, bool roundUp) {
        const int64_t product = static_cast<int64_t>(value) * to;
        return static_cast<int32_t>(roundUp ? (product + from - 1) / from : product / from);
    };
    rect->left = scaled(rect->left, passWidth, width, false);
    rect->top = scaled(rect->top, passHeight, height, false);
    rect->right = scaled(rect->right, passWidth, width, true);
    rect->bottom = scaled(rect->bottom, passHeight, height, true);
    return rect;
}

std::optional<ScissorRect> SceneRenderer::setLightScissor(const LightAnimator& light) {
    const std::optional<ScissorRect> scissor =
        onPassTarget(sphereOnScreen(light.position, light.radius));
    device->SetScissor(scissor ? &*scissor : nullptr);
    return scissor;
}

void SceneRenderer::perPixelLightPass(LightAnimator* light) {
    setLightScissor(*light);
    if (!addsLight(*light))
        return;
    const std::array<float, 4> filtered = filteredColor(*light, lightFilter);
    const float* color = filtered.data();
    for (SceneNode* node : light->litNodes) {
        Effect* effect = node->visible ? node->material->lightingEffect : nullptr;
        if (!effect)
            continue;
        const EffectParameters& p = parametersOf(effect);
        setFloat3(p.lightPosition, light->position);
        setFloat(p.radius, light->radius);
        setFloat4(p.lightColor, color);
        setFloat(p.density, 0.0f);
        setFloat(p.emissiveScale, 0.0f);
        addPixel(*node, p.emissiveScale);
        addVertex(*node, p.world);
        addVertex(*node, p.worldInverse);
        addVertex(*node, p.lightPosition);
        addVertex(*node, p.radius);
        addPixel(*node, p.lightColor);
        addPixel(*node, p.density);
        setCullBySign(*node);
        mainQueue->Add(*node, effect);
    }
    flushAndClear(*mainQueue);
    clearVisibleParameters();
}

const std::optional<ScissorRect>& SceneRenderer::lightOnScreen(const LightAnimator& light) {
    auto [entry, added] = lightRects.try_emplace(&light);
    if (added)
        entry->second = sphereOnScreen(light.position, light.radius);
    return entry->second;
}

std::array<GpuProgramParameter*, 3> SceneRenderer::setLight(const EffectParameters& p, int slot,
                                                            const LightAnimator& light) {
    GpuProgramParameter* position = slot ? p.extraLights[slot - 1].position : p.lightPosition;
    // Lights after the first hold position and radius in one vector.
    GpuProgramParameter* radius = slot ? nullptr : p.radius;
    GpuProgramParameter* color = slot ? p.extraLights[slot - 1].color : p.lightColor;
    if (slot) {
        const float packed[4] = {light.position.x, light.position.y, light.position.z,
                                 light.radius};
        setFloat4(position, packed);
    } else {
        setFloat3(position, light.position);
        setFloat(radius, light.radius);
    }
    setFloat4(color, filteredColor(light, lightFilter).data());
    return {position, radius, color};
}

bool SceneRenderer::litInDepthPass(const SceneNode& node) const {
    const SceneMaterial& material = *node.material;
    // An alpha-tested surface keeps its holes from the depth pre-pass's program; a wireframe's
    // lines where two faces meet take both faces' light, which only adding gives.
    return paths.litDepthPass && material.lightingEffect && !material.alphaTested &&
           !material.wireframe && parametersOf(material.lightingEffect).fogColor &&
           lightsAdding(node) > 0 && fogInDepthPass(node);
}

void SceneRenderer::litDepthPass() {
    // Nearest first, so that surfaces behind fail the depth test before their lighting runs:
    // by the distance to a node's farthest reach, so that a room around the camera comes after
    // what stands in it.
    const Vector3 eye = camera->GetPosition();
    const std::vector<SceneNode*>& nodes = visibility.getNodes();
    depthOrder.clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
        SceneNode* node = nodes[i];
        if (!node->visible || !litInDepthPass(*node))
            continue;
        const Matrix4 world = visibility.worldOf(i);
        const Vector3 centre = multiply(add(node->boxMin, node->boxMax), 0.5f);
        const Vector3 half = subtract(node->boxMax, centre);
        // The longest of the matrix's axes scales the box's half diagonal.
        const float* m = world.m;
        float scale = 0.0f;
        for (int axis = 0; axis < 3; ++axis)
            scale = std::max(scale, length({m[axis * 4], m[axis * 4 + 1], m[axis * 4 + 2]}));
        const float reach =
            length(subtract(world.transformPoint(centre), eye)) + scale * length(half);
        depthOrder.emplace_back(reach, node);
    }
    std::sort(depthOrder.begin(), depthOrder.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [reach, node] : depthOrder)
        drawLights(*node, true);
}

void SceneRenderer::perPixelLightPasses() {
    for (SceneNode* node : visibility.getNodes())
        if (node->visible && node->material->lightingEffect && !litInDepthPass(*node))
            drawLights(*node, false);
}

void SceneRenderer::drawLights(SceneNode& node, bool layDown) {
    std::vector<LightAnimator*>& lights = lightsOfNode;
    lights.clear();
    for (LightAnimator* light : node.lights)
        if (light->visible && addsLight(*light))
            lights.push_back(light);
    const float density = fogInDepthPass(node) ? fogDensity : 0.0f;
    const bool emissive = emissiveWithLights(node);
    static constexpr float noFog[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t first = 0, count = 0; first < lights.size(); first += count) {
        count = std::min<size_t>(paths.lightsPerDraw ? MaxLightsPerPass : 1, lights.size() - first);
        Effect* effect = lightingEffectFor(*node.material, static_cast<int>(count));
        if (!effect) {
            count = 1;
            effect = node.material->lightingEffect;
        }
        const EffectParameters& p = parametersOf(effect);
        std::optional<ScissorRect> scissor;
        for (size_t i = 0; i < count; ++i) {
            const auto [position, radius, color] =
                setLight(p, static_cast<int>(i), *lights[first + i]);
            addVertex(node, position);
            addVertex(node, radius);
            addPixel(node, color);
            unite(scissor, lightOnScreen(*lights[first + i]), i == 0);
        }
        setFloat(p.density, density);
        addPixel(node, p.density);
        setFloat(p.emissiveScale, emissive ? 1.0f : 0.0f);
        addPixel(node, p.emissiveScale);
        setFloat4(p.fogColor, layDown ? fogColor : noFog);
        addPixel(node, p.fogColor);
        addVertex(node, p.world);
        addVertex(node, p.worldInverse);
        setCullBySign(node);
        // Laying the surface down covers all of it, not only where the lights reach.
        device->SetScissor(scissor && !layDown ? &*scissor : nullptr);
        // Each node's lights are its own: the queue is drawn before the parameters change.
        mainQueue->Add(node, effect);
        flushAndClear(*mainQueue);
        node.ClearVertexParameters();
        node.ClearPixelParameters();
    }
}

void SceneRenderer::volumeLightPass(LightAnimator* light) {
    setLightScissor(*light);
    if (!addsLight(*light))
        return;
    for (SceneNode* node : visibility.getNodes()) {
        Effect* effect = node->visible ? node->material->volumeLightEffect : nullptr;
        if (!effect)
            continue;
        const EffectParameters& p = parametersOf(effect);
        setLight(p, 0, *light);
        setFloat(p.density, fogDensity);
        setFloat(p.intensity, volumeLightIntensity);
        for (GpuProgramParameter* parameter :
             {p.lightPosition, p.lightColor, p.radius, p.density, p.intensity})
            addPixel(*node, parameter);
        addVertex(*node, p.world);
        setCullBySign(*node);
        mainQueue->Add(*node, effect);
    }
    flushAndClear(*mainQueue);
    clearVisibleParameters();
}

void SceneRenderer::volumeDistancePass() {
    for (SceneNode* node : visibility.getNodes()) {
        Effect* effect = node->visible ? node->material->volumeLightEffect : nullptr;
        if (!effect)
            continue;
        addVertex(*node, parametersOf(effect).world);
        setCullBySign(*node);
        depthQueue->Add(*node, effect);
    }
    flushAndClear(*depthQueue);
    clearVisibleParameters();
}

void SceneRenderer::volumeLightPasses() {
    std::vector<LightAnimator*>& lights = lightsOfNode;
    lights.clear();
    for (LightAnimator* light : visibility.getLights())
        if (light->visible && addsLight(*light))
            lights.push_back(light);
    // The quad's u runs 0 ... 1 across the target; a target's texel centre lies half a texel on.
    ScreenQuad quad;
    quad.CoverTarget();
    for (size_t first = 0; first < lights.size(); first += MaxVolumeLightsPerDraw) {
        const int count =
            static_cast<int>(std::min<size_t>(MaxVolumeLightsPerDraw, lights.size() - first));
        // The union of the lights' rectangles on the target drawn to; a light without one needs
        // no scissor.
        std::optional<ScissorRect> scissor;
        for (int i = 0; i < count; ++i)
            unite(scissor, onPassTarget(lightOnScreen(*lights[first + i])), i == 0);
        // A pixel of slack: the target is drawn at reduced size and scaled up with linear
        // filtering, which reads a pixel beyond each edge.
        if (scissor)
            --scissor->left, --scissor->top, ++scissor->right, ++scissor->bottom;
        device->SetScissor(scissor ? &*scissor : nullptr);

        VolumeScreenProgram& screen = volumeScreenPrograms[count - 1];
        // The scene's camera for the inverse matrices (the quad applies its own as it draws).
        camera->ApplyView();
        camera->ApplyProjection();
        quadVertexProgram->Bind();
        screen.program->Bind();
        const EffectParameters& p = screen.parameters;
        auto apply = [](GpuProgramParameter* parameter) {
            if (parameter)
                parameter->Apply();
        };
        for (int i = 0; i < count; ++i)
            for (GpuProgramParameter* parameter : setLight(p, i, *lights[first + i]))
                apply(parameter);
        setFloat(p.density, fogDensity);
        setFloat(p.intensity, volumeLightIntensity);
        if (screen.halfTexel)
            screen.halfTexel->SetFloat2(0.5f / static_cast<float>(volumeLightWidth),
                                        0.5f / static_cast<float>(volumeLightHeight));
        if (screen.distanceMap)
            screen.distanceMap->SetTexture(volumeDistanceTarget.get());
        for (GpuProgramParameter* parameter :
             {p.density, p.intensity, screen.viewPosition, screen.projectionInverse,
              screen.viewInverse, screen.halfTexel, screen.distanceMap})
            apply(parameter);
        volumeScreenStates->Apply();
        quad.Draw();
    }
}

void SceneRenderer::emissivePass(bool leftOut) {
    for (SceneNode* node : visibility.getNodes()) {
        const SceneMaterial* material = node->material;
        if (!node->visible || material->emissiveMap.empty() || !material->emissiveEffect ||
            !material->lightingEffect)
            continue;
        if (leftOut &&
            (parametersOf(material->zFillEffect).emissiveScale || emissiveWithLights(*node)))
            continue;
        addVertex(*node, parametersOf(material->emissiveEffect).world);
        setCullBySign(*node);
        mainQueue->Add(*node, material->emissiveEffect);
    }
    flushAndClear(*mainQueue);
    clearVisibleParameters();
}

void SceneRenderer::litFogPass() {
    // Onto the surfaces laid down only: an alpha-tested surface's holes are fogged once, where
    // the surface behind them is.
    for (SceneNode* node : visibility.getNodes()) {
        const SceneMaterial* material = node->material;
        if (!node->visible || !material->lightingEffect || !material->fogEffect ||
            fogInDepthPass(*node))
            continue;
        const EffectParameters& p = parametersOf(material->fogEffect);
        setFloat(p.density, fogDensity);
        setFloat4(p.fogColor, fogColor);
        addVertex(*node, p.world);
        addPixel(*node, p.density);
        addPixel(*node, p.fogColor);
        setCullBySign(*node);
        mainQueue->Add(*node, material->fogEffect);
    }
    flushAndClear(*mainQueue);
    clearVisibleParameters();
}

void SceneRenderer::additiveFogPass() {
    for (SceneNode* node : visibility.getNodes()) {
        const SceneMaterial* material = node->material;
        if (!node->visible || material->lightingEffect || !material->fogEffect)
            continue;
        const EffectParameters& p = parametersOf(material->fogEffect);
        setFloat(p.density, fogDensity);
        addVertex(*node, p.world);
        addPixel(*node, p.density);
        setCullBySign(*node);
        mainQueue->Add(*node, material->fogEffect);
    }
    flushAndClear(*mainQueue);
    clearVisibleParameters();
}

void SceneRenderer::glowPass(bool volumeLight) {
    Texture2D* a = glowTargets[0].get();
    Texture2D* b = glowTargets[1].get();
    const float mix = glowMix;
    ScreenQuad quad;
    quad.CoverTarget();
    auto drawQuad = [&](float level) {
        quad.red = quad.green = quad.blue = level;
        quad.alpha = 1.0f;
        quad.Draw();
    };

    // A = mix x frame; frame = (1 - mix) x frame.
    a->SetAsRenderTarget();
    device->CopyBackBufferToRenderTarget();
    // A takes the in-scattering in. The copy maps pixel centres onto texel centres, so A's
    // texel i shows the frame at i + 1/2 of A's texels: half a texel further on than a quad
    // drawn into A reads.
    if (volumeLight)
        addVolumeLight(halfTexel[0], halfTexel[1]);
    quadVertexProgram->Bind();
    quadPixelProgram->Bind();
    glowStates->SetRenderState(RenderState::AlphaBlend, 1u);
    glowStates->SetRenderState(RenderState::SourceBlend, BlendFactor::DestinationColor);
    glowStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::Zero);
    glowStates->Apply();
    drawQuad(mix);
    // The composite darkens the frame to (1 - mix) x itself as it adds the glow; without it the
    // frame is darkened here, and the last blur adds onto it.
    if (!paths.glowComposite) {
        device->RestoreBackBuffer();
        drawQuad(1.0f - mix);
    }

    // Emissive surfaces into A, hidden behind nearer geometry by a depth-only z-fill.
    glowStates->SetRenderState(RenderState::AlphaBlend, 0u);
    glowStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    glowStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
    glowStates->SetRenderState(RenderState::ColorWriteMask, 0u);
    glowStates->Apply();
    a->SetAsRenderTarget();
    camera->ApplyView();
    camera->ApplyProjection();
    device->Clear(false, true, false, 0.0f, 0.0f, 0.0f, 0.0f);
    zFillPass();
    addOntoLaidDownSurfaces()->SetRenderState(RenderState::ColorWriteMask, 255u);
    emissivePass();
    device->SetWorldMatrix(Matrix4::identity(), 0);
    spriteBatch->Draw(*camera, streamMap.get(), 1);

    // Four separable blur passes between A and B; the last adds onto the frame.
    auto bindGlow = [&]() {
        glowVertexProgram->Bind();
        glowPixelProgram->Bind();
        glowStates->SetRenderState(RenderState::AlphaBlend, 0u);
        glowStates->SetRenderState(RenderState::ColorWriteMask, 255u);
        glowStates->SetRenderState(RenderState::FillMode, FillMode::Solid);
        glowStates->Apply();
    };
    auto source = [&](Texture2D* texture, bool samplerSettings) {
        if (!glowMap)
            return;
        glowMap->SetTexture(texture);
        if (samplerSettings) {
            glowMap->SetAddressModes(AddressMode::Clamp, AddressMode::Clamp, AddressMode::Clamp);
            glowMap->SetFilter(FilterMode::LinearMagnification, 0);
        }
        glowMap->Apply();
    };
    auto upload = [&](float blur, bool horizontal, bool offset) {
        if (glowBlurParameter) {
            glowBlurParameter->SetFloat(blur);
            glowBlurParameter->Apply();
        }
        if (glowDirection) {
            glowDirection->SetBool(horizontal);
            glowDirection->Apply();
        }
        if (glowIntensityParameter) {
            glowIntensityParameter->SetFloat(glowIntensity);
            glowIntensityParameter->Apply();
        }
        if (offset && glowOffset) {
            glowOffset->SetFloat2(halfTexel[0], halfTexel[1]);
            glowOffset->Apply();
        }
    };
    const float wide = screenAspect * glowBlur * 0.5f;
    const float narrow = glowBlur * 0.5f;

    bindGlow();
    source(a, true);
    b->SetAsRenderTarget();
    upload(wide, false, true);
    quad.Draw();

    source(b, false);
    a->SetAsRenderTarget();
    upload(narrow, true, false);
    glowStates->SetRenderState(RenderState::AlphaBlend, 0u);
    glowStates->Apply();
    quad.Draw();

    bindGlow();
    source(a, true);
    b->SetAsRenderTarget();
    upload(wide, true, true);
    quad.Draw();

    if (!paths.glowComposite) {
        // The last blur over the darkened frame at its size, added ONE, ONE.
        source(b, false);
        device->RestoreBackBuffer();
        upload(narrow, false, false);
        glowStates->SetRenderState(RenderState::AlphaBlend, 1u);
        glowStates->Apply();
        quad.Draw();
        return;
    }

    // The last blur stays at the glow targets' size; the frame then takes it in one pass,
    // scaled up with linear filtering: frame = glow + (1 - mix) x frame.
    Texture2D* glow = a;
    source(b, false);
    glow->SetAsRenderTarget();
    upload(narrow, false, false);
    glowStates->SetRenderState(RenderState::AlphaBlend, 0u);
    glowStates->Apply();
    quad.Draw();

    device->RestoreBackBuffer();
    quadVertexProgram->Bind();
    if (volumeLight) {
        // Both targets are read half a texel of their own further on (see addVolumeLight).
        glowVolumeCompositeProgram->Bind();
        for (auto [map, texture] :
             {std::pair{glowVolumeCompositeMap, glow},
              std::pair{glowVolumeCompositeVolumeMap, volumeLightTarget.get()}})
            if (map) {
                map->SetTexture(texture);
                map->Apply();
            }
        if (glowVolumeCompositeOffset) {
            glowVolumeCompositeOffset->SetFloat2(
                0.5f / static_cast<float>(volumeLightWidth) - halfTexel[0],
                0.5f / static_cast<float>(volumeLightHeight) - halfTexel[1]);
            glowVolumeCompositeOffset->Apply();
        }
    } else {
        glowCompositeProgram->Bind();
        if (glowCompositeMap) {
            glowCompositeMap->SetTexture(glow);
            glowCompositeMap->Apply();
        }
    }
    glowCompositeStates->Apply();
    // The last blur stored its value for screen position u at the texel whose centre lies half
    // a texel further on: the glow for u is read there.
    quad.red = quad.green = quad.blue = 1.0f;
    quad.alpha = mix;
    quad.s0 += halfTexel[0];
    quad.s1 += halfTexel[0];
    quad.t0 += halfTexel[1];
    quad.t1 += halfTexel[1];
    quad.Draw();
    // What the glow leaves for the screen quads: its states, adding ONE, ONE.
    glowStates->SetRenderState(RenderState::AlphaBlend, 1u);
    glowStates->SetRenderState(RenderState::SourceBlend, BlendFactor::One);
    glowStates->SetRenderState(RenderState::DestinationBlend, BlendFactor::One);
    glowStates->Apply();
}

} // namespace KAZ
