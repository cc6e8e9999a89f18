#pragma once

#include "RecordingLog.h"
#include "graphics/Device.h"
#include "graphics/RenderSystem.h"

namespace KAZ::test {

// Makers of the recording twins of device-created objects. Each object records the calls of
// its platform half (Build, Bind, SetAsRenderTarget, Render, Apply, Compile) into the log.
VertexBuffer* makeRecordingVertexBuffer(RecordingLog& log, const VertexElement& element);
StreamMap* makeRecordingStreamMap(RecordingLog& log);
Renderable* makeRecordingRenderable(RecordingLog& log, int dynamic);
Camera* makeRecordingCamera(RecordingLog& log);
Texture2D* makeRecordingTexture2D(RecordingLog& log);
TextureCube* makeRecordingTextureCube(RecordingLog& log);
Texture3D* makeRecordingTexture3D(RecordingLog& log);
TextureStageSet* makeRecordingTextureStageSet(RecordingLog& log);
LightSet* makeRecordingLightSet(RecordingLog& log);
Material* makeRecordingMaterial(RecordingLog& log);
RenderStateBlock* makeRecordingRenderStateBlock(RecordingLog& log);
GpuProgram* makeRecordingGpuProgram(RecordingLog& log);

// A Device that records every operation with its arguments. Engine tests use it in place of
// the render module; see RecordingModule for installing it as the current device.
class RecordingDevice final : public Device {
public:
    VertexBuffer* CreateVertexBuffer(const VertexElement& element) override;
    int GetDisplayModeCount(bool list32Bit) override;
    DisplayMode& GetDisplayMode(DisplayMode& out, bool list32Bit, int index) override;
    void Create(int width, int height, bool color32Bit, DepthFormat depth, bool fullscreen,
                int multisampleType) override;
    void CreateMultiWindow(uint32_t count, std::vector<void*> windows, uint32_t width,
                           uint32_t height, uint32_t flags) override;
    void Destroy() override;
    void SetFullscreen(bool fullscreen) override;
    void SetResolution(int width, int height) override;
    void SetCurrentWindow(uint32_t window) override;
    void BeginScene() override;
    void EndScene() override;
    void Clear(bool color, bool depth, bool stencil, float red, float green, float blue,
               float alpha) override;
    void Present() override;
    void RestoreBackBuffer() override;
    void SetWorldMatrix(const Matrix4& matrix, int index) override;
    StreamMap* CreateStreamMap() override;
    Renderable* CreateRenderable(int dynamic) override;
    Camera* CreateCamera() override;
    Texture2D* CreateTexture2D() override;
    TextureCube* CreateTextureCube() override;
    Texture3D* CreateTexture3D() override;
    TextureStageSet* CreateTextureStageSet() override;
    LightSet* CreateLightSet() override;
    Material* CreateMaterial() override;
    RenderStateBlock* CreateRenderStateBlock() override;
    GpuProgram* CreateGpuProgram() override;
    void DestroyObject(DeviceObject* object) override;
    void CopyBackBufferToRenderTarget() override;
    void DrawScreenSurface(void* ignored) override;
    void ClearVertexProgram() override;
    void ClearPixelProgram() override;
    ShaderVersions& GetShaderVersions(ShaderVersions& out) override;
    void SetScissor(const ScissorRect* rect) override;
    // Logs "PrepareGpuPrograms(n)", keeps the programs and answers `preparesPrograms` for each.
    std::vector<bool> PrepareGpuPrograms(const std::vector<GpuProgramSource>& programs) override;

    RecordingLog log;
    std::vector<GpuProgramSource> preparedPrograms;
    bool preparesPrograms = false;
    std::vector<DisplayMode> modes16;
    std::vector<DisplayMode> modes32;
    ShaderVersions shaderVersions{30, 30};
    // The last world matrix set, for tests of automatic parameters.
    float worldMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Registers a RecordingDevice as the "d3d9" module, loads it and makes it the current device
// for the lifetime of this object; the render system is reset afterwards.
class RecordingModule {
public:
    RecordingModule();
    ~RecordingModule();
    RecordingModule(const RecordingModule&) = delete;
    RecordingModule& operator=(const RecordingModule&) = delete;

    RecordingDevice& device() { return *device_; }
    RecordingLog& log() { return device_->log; }

private:
    RecordingDevice* device_;
};

} // namespace KAZ::test
