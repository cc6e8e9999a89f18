/*
 * Builds the parts of a drawing-state bundle on demand and applies them. Each getter creates its
 * part through the current device on the first call and returns the same object afterwards. The
 * Enable operations call the matching getter before they set a flag, and Apply then works from the
 * flags, parts and parameter lists without creating anything. Parameters are held as raw pointers
 * that the pass never deletes, so they must outlive their last use by Apply.
 */
#include "graphics/Pass.h"

#include "core/Exception.h"
#include "graphics/RenderSystem.h"

namespace KAZ {

namespace {
const char* kModule = "KAZ Graphics (Pass)";
}

// Looks the device up on each call instead of caching it, so a part requested later comes from
// whichever device is current at that time.
Device& RequireCurrentDevice(const char* module) {
    Device* device = RenderSystem::GetCurrentDevice();
    if (!device)
        throw Exception(module, "No device",
                        "Trying to create a device object while no device was created.");
    return *device;
}

Pass::Pass() = default;
Pass::~Pass() = default;

Material* Pass::GetMaterial() {
    if (!material_)
        material_.reset(RequireCurrentDevice(kModule).CreateMaterial());
    return material_.get();
}

RenderStateBlock* Pass::GetRenderStates() {
    if (!renderStates_)
        renderStates_.reset(RequireCurrentDevice(kModule).CreateRenderStateBlock());
    return renderStates_.get();
}

TextureStageSet* Pass::GetTextureStages() {
    if (!textureStages_)
        textureStages_.reset(RequireCurrentDevice(kModule).CreateTextureStageSet());
    return textureStages_.get();
}

GpuProgram* Pass::GetVertexProgram() {
    if (!vertexProgram_)
        vertexProgram_.reset(RequireCurrentDevice(kModule).CreateGpuProgram());
    return vertexProgram_.get();
}

GpuProgram* Pass::GetPixelProgram() {
    if (!pixelProgram_)
        pixelProgram_.reset(RequireCurrentDevice(kModule).CreateGpuProgram());
    return pixelProgram_.get();
}

// The getter runs first, so if it throws for want of a device the flag keeps its old value.
// Passing false still creates a missing part.
void Pass::EnableMaterial(bool enable) {
    GetMaterial();
    materialEnabled_ = enable;
}

RenderStateBlock* Pass::EnableRenderStates(bool enable) {
    RenderStateBlock* block = GetRenderStates();
    renderStatesEnabled_ = enable;
    return block;
}

void Pass::EnableTextureStages(bool enable) {
    GetTextureStages();
    textureStagesEnabled_ = enable;
}

void Pass::EnableVertexProgram(bool enable) {
    GetVertexProgram();
    vertexProgramEnabled_ = enable;
}

void Pass::EnablePixelProgram(bool enable) {
    GetPixelProgram();
    pixelProgramEnabled_ = enable;
}

// A null parameter is stored as well and uses up one of the slots; Apply skips it.
void Pass::AddVertexParameter(GpuProgramParameter* parameter) {
    if (vertexParameterCount_ < MaxParameters)
        vertexParameters_[vertexParameterCount_++] = parameter;
}

void Pass::AddPixelParameter(GpuProgramParameter* parameter) {
    if (pixelParameterCount_ < MaxParameters)
        pixelParameters_[pixelParameterCount_++] = parameter;
}

// Tests against the count, not MaxParameters, because clearing only resets the count and leaves
// the old pointers in the array.
GpuProgramParameter* Pass::GetVertexParameter(int index) const {
    return index >= 0 && index < vertexParameterCount_ ? vertexParameters_[index] : nullptr;
}

GpuProgramParameter* Pass::GetPixelParameter(int index) const {
    return index >= 0 && index < pixelParameterCount_ ? pixelParameters_[index] : nullptr;
}

void Pass::Apply() {
    // The enable flags are only set by the Enable operations, which create the objects.
    if (materialEnabled_ && material_)
        material_->Apply();
    if (renderStatesEnabled_ && renderStates_)
        renderStates_->Apply();
    if (textureStagesEnabled_ && textureStages_)
        textureStages_->Apply();
    if (vertexProgramEnabled_ && vertexProgram_)
        vertexProgram_->Bind();
    if (pixelProgramEnabled_ && pixelProgram_)
        pixelProgram_->Bind();
    for (int i = 0; i < vertexParameterCount_; ++i)
        if (vertexParameters_[i])
            vertexParameters_[i]->Apply();
    for (int i = 0; i < pixelParameterCount_; ++i)
        if (pixelParameters_[i])
            pixelParameters_[i]->Apply();
}

} // namespace KAZ
