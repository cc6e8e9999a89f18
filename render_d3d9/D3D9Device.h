#pragma once

#include "graphics/Device.h"
#include "graphics/GpuProgram.h"
#include "graphics/Surface.h"
#include "platform/gpu/GraphicsDevice.h"
#include "platform/shader/ShaderCompiler.h"
#include "platform/window/WindowSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace KAZ {

class D3D9Resource;

// The render module's device, on the graphics-device and window-system stand-ins. One instance
// per process; it also holds the module-wide state: the graphics driver (the top-level object
// made by the compatibility check), the platform device, the values automatic program
// parameters read, the draw cache, the texture-stage count and the shader compiler.
class D3D9Device final : public Device {
public:
    static constexpr const char* WindowTitle = "Kazmirs Engine 1.5 - Direct3D9 render module";

    // The singleton, created on first request (its display-mode lists are built then).
    static D3D9Device& Instance();
    // The compatibility check: makes the graphics driver when there is none yet. False when
    // the machine cannot run the module.
    static bool CheckCompatibility();
    // Test seam: destroys the platform device and the driver, forgets every module-wide value
    // and rebuilds the display-mode lists from the current window system.
    static void ResetModule();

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
    GpuTimer* CreateGpuTimer() override;
    // Translates on the shader compiler's compileAll and keeps each translation until the
    // Compile of its program takes it.
    std::vector<bool> PrepareGpuPrograms(const std::vector<GpuProgramSource>& programs) override;
    // The translation PrepareGpuPrograms made for this source, profile name and entry point,
    // handed over once; nothing when there is none.
    std::optional<platform::ShaderCompileResult> TakePreparedProgram(std::string_view source,
                                                                     std::string_view profile,
                                                                     std::string_view entryPoint);

    // Module-wide state for the module's objects.
    platform::GraphicsDriver* GetDriver() const { return driver.get(); }
    // Null when no device is created: module operations then do nothing.
    platform::GraphicsDevice* GetPlatformDevice() const { return device.get(); }
    AutomaticValues& GetAutomaticValues() { return automaticValues; }
    // The compiler programs use: the one installed by SetShaderCompiler, else the HLSL compiler
    // behind the disk cache in the user's cache directory.
    platform::ShaderCompiler& GetShaderCompiler();
    // Installs a compiler (tests); null goes back to the default one.
    void SetShaderCompiler(std::unique_ptr<platform::ShaderCompiler> compiler);

    // Draw cache: what Renderable::Render last bound.
    const void* GetCachedRenderable() const { return cachedRenderable; }
    const platform::VertexDeclaration* GetCachedDeclaration() const { return cachedDeclaration; }
    void SetDrawCache(const void* renderable, const platform::VertexDeclaration* declaration);
    void ForgetRenderable(const void* renderable);
    void ForgetDeclaration(const platform::VertexDeclaration* declaration);

    // Stages of the last applied TextureStageSet.
    int32_t GetStageCount() const { return stageCount; }
    void SetStageCount(int32_t count) { stageCount = count; }

    // Current texture render target (null: the back buffer).
    platform::GpuSurface* GetCurrentRenderTarget() const { return currentRenderTarget; }
    void SetCurrentRenderTarget(platform::GpuSurface* surface) { currentRenderTarget = surface; }
    // A surface going away: the back buffer becomes the target again if it was the target.
    void ForgetRenderTarget(const platform::GpuSurface* surface);

    void Register(D3D9Resource* resource);
    void Unregister(D3D9Resource* resource);

    // For tests and frame capture: the back buffer as RGBA8, top row first (empty without a
    // device).
    std::vector<uint8_t> ReadBackBuffer();
    // The same in two steps for captures: starts copying the back buffer and returns at once;
    // Finish returns the oldest copy started (empty when none is pending or there is no device).
    void StartBackBufferReadBack();
    std::vector<uint8_t> FinishBackBufferReadBack();
    const platform::PresentParameters& GetPresentParameters() const { return presentParameters; }
    platform::WindowHandle GetWindow() const { return windows.empty() ? 0 : windows.front(); }
    Surface& GetScreenSurface() { return screenSurface; }
    bool IsFullscreen() const { return fullscreen; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    D3D9Device();
    ~D3D9Device();

    void BuildDisplayModeLists();
    int RefreshRate(bool list32Bit, int modeWidth, int modeHeight) const;
    void ReleaseDevice();
    void Reset(const platform::PresentParameters& parameters, const char* description);

    std::unique_ptr<platform::GraphicsDriver> driver;
    std::unique_ptr<platform::GraphicsDevice> device;
    std::unique_ptr<platform::ShaderCompiler> shaderCompiler;
    // PrepareGpuPrograms's translations not taken yet, by profile name, entry point and source,
    // with the number of Compile calls still to take them.
    struct PreparedProgram {
        platform::ShaderCompileResult result;
        size_t uses = 0;
    };
    std::map<std::tuple<std::string, std::string, std::string>, PreparedProgram> preparedPrograms;
    AutomaticValues automaticValues;

    int32_t width = 0;
    int32_t height = 0;
    bool color32Bit = false;
    DepthFormat depthFormat = DepthNone;
    bool fullscreen = false;
    bool multipleWindows = false;
    std::vector<platform::WindowHandle> windows;
    platform::PresentParameters presentParameters;
    platform::GpuSurface* backBuffer = nullptr;
    platform::GpuSurface* currentRenderTarget = nullptr;
    Surface screenSurface;
    std::vector<DisplayMode> modes16;
    std::vector<DisplayMode> modes32;

    const void* cachedRenderable = nullptr;
    const platform::VertexDeclaration* cachedDeclaration = nullptr;
    int32_t stageCount = 0;
    std::unordered_set<D3D9Resource*> resources;
};

} // namespace KAZ
