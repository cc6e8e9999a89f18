#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GraphicsTypes.h"
#include "platform/shader/ShaderCode.h"

namespace KAZ::platform {

class GraphicsDevice;

// Device-created objects. Each belongs to whoever created it and must be destroyed before its
// device; destroying one that is bound unbinds it.

class GpuVertexBuffer {
public:
    virtual ~GpuVertexBuffer() = default;
    virtual uint32_t size() const = 0;
    // The whole buffer as writable memory (its old contents), or null if the lock failed.
    virtual void* lock() = 0;
    // Uploads what was written since lock.
    virtual void unlock() = 0;
};

// 32-bit indices.
class GpuIndexBuffer {
public:
    virtual ~GpuIndexBuffer() = default;
    virtual uint32_t size() const = 0; // bytes
    virtual void* lock() = 0;
    virtual void unlock() = 0;
};

class VertexDeclaration {
public:
    virtual ~VertexDeclaration() = default;
    virtual const std::vector<VertexElementDesc>& elements() const = 0;
};

// A 2D image that can be a render target or be copied: a texture level, a cube-map face level,
// or the back buffer. It belongs to its texture or device.
class GpuSurface {
public:
    virtual ~GpuSurface() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual Format format() const = 0;
    // Locks the whole surface: rows top first, `pitch` bytes apart, in the surface's format
    // (the original byte order: X8R8G8B8 is B, G, R, X). Locking reads the current contents.
    virtual LockedRect lock() = 0;
    virtual void unlock() = 0;
};

enum class TextureKind : uint8_t { Texture2D, Cube, Volume };

class GpuTexture {
public:
    virtual ~GpuTexture() = default;
    virtual TextureKind kind() const = 0;
    virtual Format format() const = 0;
    virtual int levelCount() const = 0;
};

// Rows are uploaded top first: row 0 is the top of the picture (texture coordinate v = 0).
class GpuTexture2D : public GpuTexture {
public:
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Level memory in the texture's format; compressed formats are locked in rows of 4x4
    // blocks. The memory starts zeroed (not the level's contents); unlock uploads all of it.
    virtual LockedRect lockLevel(int level) = 0;
    virtual void unlockLevel(int level) = 0;
    // The surface of a level (render-target textures use level 0), or null for a bad level.
    virtual GpuSurface* surface(int level) = 0;
};

class GpuTextureCube : public GpuTexture {
public:
    virtual int edgeLength() const = 0;
    virtual LockedRect lockFace(CubeFace face, int level) = 0;
    virtual void unlockFace(CubeFace face, int level) = 0;
    virtual GpuSurface* surface(CubeFace face, int level) = 0;
};

class GpuTexture3D : public GpuTexture {
public:
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int depth() const = 0;
    // Slices front first, rows top first.
    virtual LockedBox lockLevel(int level) = 0;
    virtual void unlockLevel(int level) = 0;
};

// A vertex or pixel program made from the shader compiler's output. Constants are set by the
// handle that findConstant returns and kept in the shader object; the device uploads them
// when the shader is next drawn with.
class GpuShader {
public:
    virtual ~GpuShader() = default;
    virtual const ShaderCode& code() const = 0;
    // Index of the constant with that HLSL name in code().constants, or -1.
    virtual int findConstant(const std::string& name) const = 0;
    // Setters ignore a handle out of range. Vectors give as many of the four values as the
    // constant holds; matrices are 16 floats, row-major for row vectors (see
    // ShaderConstant::transposeOnUpload).
    virtual void setBool(int handle, bool value) = 0;
    virtual void setInt(int handle, int32_t value) = 0;
    virtual void setFloat(int handle, float value) = 0;
    virtual void setVector(int handle, const float value[4]) = 0;
    virtual void setMatrix(int handle, const float value[16]) = 0;
    // Texture unit of a sampler constant, -1 for other constants and bad handles.
    virtual int samplerIndex(int handle) const = 0;
};

// Time the device spends on the commands issued between begin and end, for profiling. One
// query of a device runs at a time. The result arrives later (a frame or two on most drivers);
// asking for it never waits.
class GpuTimerQuery {
public:
    virtual ~GpuTimerQuery() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    // The milliseconds of the last begin/end, once the device has them.
    virtual bool result(double& milliseconds) = 0;
};

// The graphics device: one output window's back buffer and all drawing state. Operations
// mirror the original platform's device; state-setting operations never fail, the ones that
// return bool report failure with false.
class GraphicsDevice {
public:
    virtual ~GraphicsDevice() = default;

    // Resizes the back buffer / switches window type. Resources survive a reset.
    virtual bool reset(const PresentParameters& parameters) = 0;
    virtual const PresentParameters& presentParameters() const = 0;

    virtual void beginScene() = 0;
    virtual void endScene() = 0;
    // Clears the whole current render target (scissor ignored): flags of ClearFlags, colour
    // packed A8R8G8B8.
    virtual void clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) = 0;
    // Shows the back buffer in the window, scaled to fit with its aspect kept.
    virtual void present() = 0;

    // Render targets: the back buffer is the default; texture surfaces of render-target
    // textures can be set. The depth buffer of the back buffer stays attached.
    virtual GpuSurface* backBuffer() = 0;
    virtual bool setRenderTarget(GpuSurface* surface) = 0;
    virtual GpuSurface* renderTarget() = 0;
    // Copies the whole source onto the whole destination, scaled; linear or point filtering.
    virtual bool stretchRect(GpuSurface* source, GpuSurface* destination, bool linear) = 0;
    // The surface's pixels as RGBA8, top row first (for tests and capture).
    virtual std::vector<uint8_t> readPixels(GpuSurface* surface) = 0;
    // The same in two steps, so that a capture need not wait for the GPU: startReadPixels
    // begins copying the surface into memory of the device and returns at once;
    // finishReadPixels returns the oldest copy started and not yet finished (waiting for it
    // only when the GPU is not done), or an empty vector when there is none.
    virtual void startReadPixels(GpuSurface* surface) = 0;
    virtual std::vector<uint8_t> finishReadPixels() = 0;

    virtual std::unique_ptr<GpuVertexBuffer> createVertexBuffer(uint32_t bytes,
                                                                BufferUsage usage) = 0;
    virtual std::unique_ptr<GpuIndexBuffer> createIndexBuffer(uint32_t bytes,
                                                              BufferUsage usage) = 0;
    // Null when an element has an unknown type or usage.
    virtual std::unique_ptr<VertexDeclaration>
    createVertexDeclaration(const std::vector<VertexElementDesc>& elements) = 0;
    // Null on failure (zero size, bad format, no S3TC for a DXT format). levels >= 1.
    virtual std::unique_ptr<GpuTexture2D> createTexture(int width, int height, int levels,
                                                        TextureUsage usage, Format format) = 0;
    virtual std::unique_ptr<GpuTextureCube>
    createCubeTexture(int edgeLength, int levels, TextureUsage usage, Format format) = 0;
    virtual std::unique_ptr<GpuTexture3D> createVolumeTexture(int width, int height, int depth,
                                                              int levels, TextureUsage usage,
                                                              Format format) = 0;
    // Null when the code does not compile or is of the other stage.
    virtual std::unique_ptr<GpuShader> createVertexShader(const ShaderCode& code) = 0;
    virtual std::unique_ptr<GpuShader> createPixelShader(const ShaderCode& code) = 0;

    // Null selects fixed-function processing for that stage.
    virtual void setVertexShader(GpuShader* shader) = 0;
    virtual void setPixelShader(GpuShader* shader) = 0;

    virtual void setTransform(TransformType type, const float matrix[16]) = 0;
    virtual void setRenderState(RenderState state, uint32_t value) = 0;
    virtual uint32_t renderState(RenderState state) const = 0;
    virtual void setSamplerState(int sampler, SamplerState state, uint32_t value) = 0;
    virtual void setTextureStageState(int stage, StageState state, uint32_t value) = 0;
    virtual void setTexture(int sampler, GpuTexture* texture) = 0;
    virtual void setMaterial(const MaterialDesc& material) = 0;
    virtual void setLight(int index, const LightDesc& light) = 0;
    // The first 8 enabled lights (by index) light fixed-function drawing.
    virtual void lightEnable(int index, bool enable) = 0;
    virtual void setScissorRect(const Rect& rect) = 0;

    // Null buffer unbinds the stream; an element on an unbound stream reads (0, 0, 0, 1).
    virtual bool setStreamSource(int stream, GpuVertexBuffer* buffer, uint32_t offset,
                                 uint32_t stride) = 0;
    virtual bool setIndices(GpuIndexBuffer* indices) = 0;
    virtual bool setVertexDeclaration(VertexDeclaration* declaration) = 0;
    virtual bool drawPrimitive(PrimitiveType type, uint32_t startVertex,
                               uint32_t primitiveCount) = 0;
    virtual bool drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                      uint32_t vertexCount, uint32_t startIndex,
                                      uint32_t primitiveCount) = 0;
    // A timer query; null when the device cannot time its work.
    virtual std::unique_ptr<GpuTimerQuery> createTimerQuery() = 0;
};

// The top-level graphics object: adapter queries and device creation.
class GraphicsDriver {
public:
    virtual ~GraphicsDriver() = default;
    virtual ShaderModel shaderModel() = 0;
    // Whether the multisample type (samples per pixel, 0 = none) works for the format.
    virtual bool checkMultisample(Format backBufferFormat, bool windowed, int type) = 0;
    // Creates the device on the parameters' window; null on failure.
    virtual std::unique_ptr<GraphicsDevice> createDevice(const PresentParameters& parameters,
                                                         VertexProcessing processing) = 0;
};

// Makes the graphics driver over the process-wide window system: the OpenGL one, unless tests
// installed a factory; null when the machine cannot run it.
std::unique_ptr<GraphicsDriver> createGraphicsDriver();
using GraphicsDriverFactory = std::function<std::unique_ptr<GraphicsDriver>()>;
// Installs the factory createGraphicsDriver uses; an empty one restores the OpenGL driver.
void setGraphicsDriverFactory(GraphicsDriverFactory factory);

} // namespace KAZ::platform
