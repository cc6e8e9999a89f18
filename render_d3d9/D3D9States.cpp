/*
 * Sends four kinds of stored state to the platform device: material, lights, render states and
 * texture stages. Each Apply fetches the current device and returns at once when there is none.
 * Render states and texture stages carry flags, and a value whose flag is off is not sent, so the
 * device keeps what it had. Texture stages also share a count with the module, which tells the
 * next Apply whether the end of the stage chain has moved and must be closed again.
 */
#include "render_d3d9/D3D9States.h"

#include "graphics/Texture.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Texture.h"
#include "render_d3d9/D3D9Translate.h"

#include <algorithm>

namespace KAZ {

namespace {

// Asked for on each use and not stored, because the module can destroy its device and create
// another.
platform::GraphicsDevice* PlatformDevice() {
    return D3D9Device::Instance().GetPlatformDevice();
}

platform::ColorValue ToColor(const float c[4]) {
    return {c[0], c[1], c[2], c[3]};
}

} // namespace

D3D9Material::~D3D9Material() = default;

void D3D9Material::Apply() {
    platform::GraphicsDevice* device = PlatformDevice();
    if (!device)
        return;
    platform::MaterialDesc desc;
    desc.diffuse = ToColor(diffuse);
    desc.ambient = ToColor(ambient);
    desc.specular = ToColor(specular);
    desc.emissive = ToColor(emissive);
    desc.power = power;
    device->setMaterial(desc);
}

D3D9LightSet::~D3D9LightSet() = default;

void D3D9LightSet::Apply() {
    platform::GraphicsDevice* device = PlatformDevice();
    if (!device)
        return;
    // Clamped because it bounds the index into lights; a negative count means no lights.
    const int lightCount = std::clamp(count, 0, MaxLights);
    for (int i = 0; i < lightCount; ++i) {
        const Light& light = lights[i];
        platform::LightDesc desc;
        // Types 1 and 2 become directional, and every other value, such as 0 or 3, becomes a point
        // light.
        desc.type = light.type == 1 || light.type == 2 ? platform::LightType::Directional
                                                       : platform::LightType::Point;
        desc.diffuse = ToColor(light.diffuse);
        // White specular and black ambient are the same for each light; of the colors only diffuse
        // comes from the light itself.
        desc.specular = {1.0f, 1.0f, 1.0f, 1.0f};
        desc.ambient = {0.0f, 0.0f, 0.0f, 0.0f};
        std::copy(light.position, light.position + 3, desc.position);
        std::copy(light.direction, light.direction + 3, desc.direction);
        desc.range = light.range;
        desc.falloff = 0.0f;
        desc.attenuation0 = light.constantAttenuation;
        desc.attenuation1 = light.linearAttenuation;
        desc.attenuation2 = light.quadraticAttenuation;
        desc.theta = light.innerConeAngle;
        desc.phi = light.outerConeAngle;
        device->setLight(i, desc);
        device->lightEnable(i, true);
    }
    device->lightEnable(lightCount, false);
}

D3D9RenderStateBlock::~D3D9RenderStateBlock() = default;

void D3D9RenderStateBlock::Apply() {
    platform::GraphicsDevice* device = PlatformDevice();
    if (!device)
        return;
    // The index is the position in isSet and values and, through the cast, also the platform's
    // RenderState, so the two numberings must stay the same.
    for (int i = 0; i < RenderStateCount; ++i)
        if (isSet[i])
            device->setRenderState(static_cast<platform::RenderState>(i),
                                   d3d9::TranslateRenderStateValue(i, values[i]));
}

D3D9TextureStageSet::~D3D9TextureStageSet() = default;

void D3D9TextureStageSet::Apply() {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    if (!device)
        return;
    using platform::SamplerState;
    using platform::StageState;
    const int stageCount = std::clamp(count, 0, MaxStages);
    for (int i = 0; i < stageCount; ++i) {
        const TextureStage& stage = stages[i];
        // With the flag on, a null texture or one that is not a D3D9TextureResource unbinds the
        // stage; with the flag off, the bound texture stays.
        if (stage.setTexture) {
            const auto* resource = dynamic_cast<const D3D9TextureResource*>(stage.texture);
            device->setTexture(i, resource ? resource->GetPlatformTexture() : nullptr);
        }
        if (stage.setAddress) {
            device->setSamplerState(i, SamplerState::AddressU,
                                    d3d9::TranslateAddressMode(stage.addressU));
            device->setSamplerState(i, SamplerState::AddressV,
                                    d3d9::TranslateAddressMode(stage.addressV));
            device->setSamplerState(i, SamplerState::AddressW,
                                    d3d9::TranslateAddressMode(stage.addressW));
        }
        if (stage.setFilter) {
            // One filter mode is split into magnification, minification and mip filters. An
            // invalid mode changes none of them, and the anisotropy limit is sent only for a mode
            // that asks for it.
            const FilterStates filter = GetFilterStates(stage.filterMode);
            if (filter.valid) {
                device->setSamplerState(i, SamplerState::MagFilter,
                                        d3d9::TranslateFilter(filter.magnification));
                device->setSamplerState(i, SamplerState::MinFilter,
                                        d3d9::TranslateFilter(filter.minification));
                device->setSamplerState(i, SamplerState::MipFilter,
                                        d3d9::TranslateFilter(filter.mip));
                if (filter.anisotropy)
                    device->setSamplerState(i, SamplerState::MaxAnisotropy,
                                            stage.maximumAnisotropy);
            }
        }
        // Operations and arguments go to the device as stored, without the translation that
        // address modes and filters get, so the stage must hold the platform's own values.
        if (stage.setColorOp)
            device->setTextureStageState(i, StageState::ColorOp, stage.colorOp);
        if (stage.setColorArguments) {
            device->setTextureStageState(i, StageState::ColorArg1, stage.colorArgument1);
            device->setTextureStageState(i, StageState::ColorArg2, stage.colorArgument2);
        }
        // Argument 0 has a flag of its own, as only three-operand operations such as multiply-add
        // read it.
        if (stage.setColorArgument0)
            device->setTextureStageState(i, StageState::ColorArg0, stage.colorArgument0);
        if (stage.setAlphaOp)
            device->setTextureStageState(i, StageState::AlphaOp, stage.alphaOp);
        if (stage.setAlphaArguments) {
            device->setTextureStageState(i, StageState::AlphaArg1, stage.alphaArgument1);
            device->setTextureStageState(i, StageState::AlphaArg2, stage.alphaArgument2);
        }
        if (stage.setAlphaArgument0)
            device->setTextureStageState(i, StageState::AlphaArg0, stage.alphaArgument0);
        if (stage.setResultArgument)
            device->setTextureStageState(i, StageState::ResultArg, stage.resultArgument);
        if (stage.setTexCoordGeneration) {
            // None and Projected write the transform flags, while the other four write the
            // coordinate index; each case leaves the other state alone.
            switch (stage.texCoordGeneration) {
            case TexCoordGeneration::None:
                device->setTextureStageState(i, StageState::TextureTransformFlags,
                                             platform::TextureTransformDisable);
                break;
            case TexCoordGeneration::Projected:
                device->setTextureStageState(i, StageState::TextureTransformFlags,
                                             platform::TextureTransformProjected);
                break;
            case TexCoordGeneration::CameraSpaceNormal:
                device->setTextureStageState(i, StageState::TexCoordIndex,
                                             platform::TexCoordCameraSpaceNormal);
                break;
            case TexCoordGeneration::CameraSpacePosition:
                device->setTextureStageState(i, StageState::TexCoordIndex,
                                             platform::TexCoordCameraSpacePosition);
                break;
            case TexCoordGeneration::CameraSpaceReflection:
                device->setTextureStageState(i, StageState::TexCoordIndex,
                                             platform::TexCoordCameraSpaceReflection);
                break;
            case TexCoordGeneration::SphereMap:
                device->setTextureStageState(i, StageState::TexCoordIndex,
                                             platform::TexCoordSphereMap);
                break;
            }
        }
        // The texture transforms are taken to be numbered in a row from Texture0, so stage 2 uses
        // Texture0 + 2.
        if (stage.setTransform)
            device->setTransform(static_cast<platform::TransformType>(
                                     static_cast<int>(platform::TransformType::Texture0) + i),
                                 stage.transform.m);
        // Sent after the switch, which can write the same state; when both flags are on, this
        // value is the one that stays.
        if (stage.setTexCoordIndex)
            device->setTextureStageState(i, StageState::TexCoordIndex, stage.texCoordIndex);
    }
    // Direct3D stops at the first stage whose color operation is disabled, so closing the one
    // stage after the last is enough. Going from 3 stages to 1 disables stage 1, and stage 2 is no
    // longer reached. With an unchanged count nothing is sent.
    if (stageCount != module.GetStageCount()) {
        // The device has stages 0-7 only; a full set has no stage after it to disable.
        if (stageCount < MaxStages) {
            device->setTexture(stageCount, nullptr);
            device->setTextureStageState(stageCount, StageState::ColorOp, platform::OpDisable);
            device->setTextureStageState(stageCount, StageState::AlphaOp, platform::OpDisable);
        }
        // Recorded for a full set too, so that a later, shorter set sees the difference and closes
        // its chain.
        module.SetStageCount(stageCount);
    }
}

} // namespace KAZ
