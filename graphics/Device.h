#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ {

struct Matrix4;
struct VertexElement;
class VertexBuffer;
class StreamMap;
class Renderable;
class Camera;
class Texture2D;
class TextureCube;
class Texture3D;
class GpuTimer;
class TextureStageSet;
class LightSet;
class Material;
class RenderStateBlock;
class GpuProgram;

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshRate = 0;
};

// Depth-buffer code passed to Device::Create; any other value creates no depth buffer.
enum DepthFormat : int32_t {
    DepthNone = 0,
    Depth16 = 1,
    Depth24X8 = 2,
    Depth24S8 = 3,
    Depth32 = 4,
};

// Each version as major * 10 + minor.
struct ShaderVersions {
    int32_t vertexShader = 0;
    int32_t pixelShader = 0;
};

// Screen pixels from the top-left corner; right and bottom are exclusive.
struct ScissorRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// A program to compile: its full source (any option preamble included), ShaderProfile index and
// entry point, as GpuProgram::Compile takes them.
struct GpuProgramSource {
    std::string source;
    int profile = 0;
    std::string entryPoint;
};

// Packs a float colour as A8R8G8B8: each component clamped to [0, 1], times 255, truncated.
uint32_t ColorToPacked(float red, float green, float blue, float alpha);

// The graphics device a render module supplies. The operation order is part of the interface.
// Objects returned by the factories belong to the caller. A device is never deleted through
// this interface, so it has no virtual destructor.
class Device {
public:
    virtual VertexBuffer* CreateVertexBuffer(const VertexElement& element) = 0;
    virtual int GetDisplayModeCount(bool list32Bit) = 0;
    virtual DisplayMode& GetDisplayMode(DisplayMode& out, bool list32Bit, int index) = 0;
    virtual void Create(int width, int height, bool color32Bit, DepthFormat depth, bool fullscreen,
                        int multisampleType) = 0;
    virtual void CreateMultiWindow(uint32_t count, std::vector<void*> windows, uint32_t width,
                                   uint32_t height, uint32_t flags) = 0;
    virtual void Destroy() = 0;
    virtual void SetFullscreen(bool fullscreen) = 0;
    virtual void SetResolution(int width, int height) = 0;
    virtual void SetCurrentWindow(uint32_t window) = 0;
    virtual void BeginScene() = 0;
    virtual void EndScene() = 0;
    virtual void Clear(bool color, bool depth, bool stencil, float red, float green, float blue,
                       float alpha) = 0;
    virtual void Present() = 0;
    virtual void RestoreBackBuffer() = 0;
    virtual void SetWorldMatrix(const Matrix4& matrix, int index) = 0;
    virtual StreamMap* CreateStreamMap() = 0;
    virtual Renderable* CreateRenderable(int dynamic) = 0;
    virtual Camera* CreateCamera() = 0;
    virtual Texture2D* CreateTexture2D() = 0;
    virtual TextureCube* CreateTextureCube() = 0;
    virtual Texture3D* CreateTexture3D() = 0;
    virtual TextureStageSet* CreateTextureStageSet() = 0;
    virtual LightSet* CreateLightSet() = 0;
    virtual Material* CreateMaterial() = 0;
    virtual RenderStateBlock* CreateRenderStateBlock() = 0;
    virtual GpuProgram* CreateGpuProgram() = 0;
    // Deletes any device-created object through its virtual destructor; null is ignored.
    virtual void DestroyObject(class DeviceObject* object) = 0;
    virtual void CopyBackBufferToRenderTarget() = 0;
    virtual void DrawScreenSurface(void* ignored) = 0;
    virtual void ClearVertexProgram() = 0;
    virtual void ClearPixelProgram() = 0;
    virtual ShaderVersions& GetShaderVersions(ShaderVersions& out) = 0;
    virtual void SetScissor(const ScissorRect* rect) = 0;
    // Beyond the original operations: a timer of the device's own work, for profiling the
    // passes of a frame. Null from a device that cannot time its work.
    virtual GpuTimer* CreateGpuTimer() { return nullptr; }
    // Beyond the original operations: translates programs ahead, several at once where the
    // module can, so that the GpuProgram::Compile calls for the same sources that follow find
    // them translated (a failed one then reports its error there). Returns, per program,
    // whether it translated. A module without the means returns false for each, and the
    // Compile calls do all the work.
    virtual std::vector<bool> PrepareGpuPrograms(const std::vector<GpuProgramSource>& programs) {
        return std::vector<bool>(programs.size(), false);
    }

protected:
    ~Device() = default;
};

// Common base of every device-created object, so DestroyObject can delete any of them.
class DeviceObject {
public:
    virtual ~DeviceObject() = default;
};

} // namespace KAZ
