#pragma once

#include "graphics/GpuProgram.h"
#include "graphics/Material.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"

#include <cstdint>
#include <memory>

namespace KAZ {

class Device;

// The current device, for objects that create their device-side parts on request. Throws
// (`module`, "No device", ...) when no device has been created.
Device& RequireCurrentDevice(const char* module);

// A bundle of drawing state applied at once: optional material, render states, texture stages,
// vertex and pixel programs (each created through the current device on first request and
// owned by the pass, applied only when enabled) and up to 16 vertex and 16 pixel parameters.
// Base of effects, effect passes, render queues and the renderer's batches.
class Pass {
public:
    static constexpr int MaxParameters = 16;

    Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    virtual ~Pass();

    Material* GetMaterial();
    RenderStateBlock* GetRenderStates();
    TextureStageSet* GetTextureStages();
    GpuProgram* GetVertexProgram();
    GpuProgram* GetPixelProgram();

    void EnableMaterial(bool enable = true);
    RenderStateBlock* EnableRenderStates(bool enable = true);
    void EnableTextureStages(bool enable = true);
    void EnableVertexProgram(bool enable = true);
    void EnablePixelProgram(bool enable = true);

    bool IsMaterialEnabled() const { return materialEnabled_; }
    bool IsRenderStatesEnabled() const { return renderStatesEnabled_; }
    bool IsTextureStagesEnabled() const { return textureStagesEnabled_; }
    bool IsPixelProgramEnabled() const { return pixelProgramEnabled_; }
    bool IsVertexProgramEnabled() const { return vertexProgramEnabled_; }

    // Ignored when 16 are present (each list has its own limit).
    void AddVertexParameter(GpuProgramParameter* parameter);
    void AddPixelParameter(GpuProgramParameter* parameter);
    void ClearVertexParameters() { vertexParameterCount_ = 0; }
    void ClearPixelParameters() { pixelParameterCount_ = 0; }
    int32_t GetVertexParameterCount() const { return vertexParameterCount_; }
    int32_t GetPixelParameterCount() const { return pixelParameterCount_; }
    GpuProgramParameter* GetVertexParameter(int index) const;
    GpuProgramParameter* GetPixelParameter(int index) const;

    // Material, render states, texture stages, vertex program, pixel program (each when
    // enabled), then the vertex parameters and the pixel parameters in list order.
    void Apply();

private:
    std::unique_ptr<Material> material_;
    std::unique_ptr<RenderStateBlock> renderStates_;
    std::unique_ptr<TextureStageSet> textureStages_;
    std::unique_ptr<GpuProgram> vertexProgram_;
    std::unique_ptr<GpuProgram> pixelProgram_;
    bool materialEnabled_ = false;
    bool renderStatesEnabled_ = false;
    bool textureStagesEnabled_ = false;
    bool pixelProgramEnabled_ = false;
    bool vertexProgramEnabled_ = false;
    int32_t vertexParameterCount_ = 0;
    int32_t pixelParameterCount_ = 0;
    GpuProgramParameter* vertexParameters_[MaxParameters] = {};
    GpuProgramParameter* pixelParameters_[MaxParameters] = {};
};

} // namespace KAZ
