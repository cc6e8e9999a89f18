/*
 * Implements the graphics device interface on top of OpenGL by keeping the caller's state (render
 * states, samplers, textures, streams, shaders) in its own members, next to flags that mark what
 * has changed since it was last dealt with. Draw calls depend on that stored state, and the
 * private helpers resolve a shader pair to a linked program, its constants and its vertex inputs.
 * Resources are handed to the caller as owning pointers while the device remembers plain ones, so
 * a resource must be passed to forget before it dies. Buffer and framebuffer bindings made for
 * resources go through one shared cache, which holds good for a single GL context.
 */
#pragma once

// Internal to the OpenGL device: the device class itself.

#include <deque>
#include <map>
#include <unordered_map>

#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/gpu/GLProgram.h"
#include "platform/gpu/GLResources.h"

struct SDL_Window;

namespace KAZ::platform::gl {

// Sizes the streams array, so valid stream indices are 0 to 15.
constexpr int MaxStreams = 16;

class Device final : public GLGraphicsDevice {
public:
    Device(SdlWindowSystem& windows, SDL_Window* window, void* context,
           const PresentParameters& parameters);
    ~Device() override;

    // GraphicsDevice
    bool reset(const PresentParameters& parameters) override;
    // Returns a reference to the live member: a caller that needs the old values after a change
    // must copy them first.
    const PresentParameters& presentParameters() const override { return params; }
    void beginScene() override;
    void endScene() override;
    void clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) override;
    void present() override;
    // The device keeps ownership; the pointer is good only while back holds this same surface.
    GpuSurface* backBuffer() override { return back.get(); }
    bool setRenderTarget(GpuSurface* surface) override;
    GpuSurface* renderTarget() override { return target; }
    bool stretchRect(GpuSurface* source, GpuSurface* destination, bool linear) override;
    std::vector<uint8_t> readPixels(GpuSurface* surface) override;
    void startReadPixels(GpuSurface* surface) override;
    // Takes no handle, so when several read-backs are pending, the order in which they were
    // started is all that tells the results apart.
    std::vector<uint8_t> finishReadPixels() override;
    std::unique_ptr<GpuVertexBuffer> createVertexBuffer(uint32_t bytes, BufferUsage usage) override;
    std::unique_ptr<GpuIndexBuffer> createIndexBuffer(uint32_t bytes, BufferUsage usage) override;
    std::unique_ptr<VertexDeclaration>
    createVertexDeclaration(const std::vector<VertexElementDesc>& elements) override;
    std::unique_ptr<GpuTexture2D> createTexture(int width, int height, int levels,
                                                TextureUsage usage, Format format) override;
    std::unique_ptr<GpuTextureCube> createCubeTexture(int edgeLength, int levels,
                                                      TextureUsage usage, Format format) override;
    std::unique_ptr<GpuTexture3D> createVolumeTexture(int width, int height, int depth, int levels,
                                                      TextureUsage usage, Format format) override;
    std::unique_ptr<GpuShader> createVertexShader(const ShaderCode& code) override;
    std::unique_ptr<GpuShader> createPixelShader(const ShaderCode& code) override;
    void setVertexShader(GpuShader* shader) override;
    void setPixelShader(GpuShader* shader) override;
    void setTransform(TransformType type, const float matrix[16]) override;
    void setRenderState(RenderState state, uint32_t value) override;
    uint32_t renderState(RenderState state) const override;
    void setSamplerState(int sampler, SamplerState state, uint32_t value) override;
    void setTextureStageState(int stage, StageState state, uint32_t value) override;
    void setTexture(int sampler, GpuTexture* texture) override;
    void setMaterial(const MaterialDesc& material) override;
    void setLight(int index, const LightDesc& light) override;
    void lightEnable(int index, bool enable) override;
    void setScissorRect(const Rect& rect) override;
    bool setStreamSource(int stream, GpuVertexBuffer* buffer, uint32_t offset,
                         uint32_t stride) override;
    bool setIndices(GpuIndexBuffer* indices) override;
    bool setVertexDeclaration(VertexDeclaration* declaration) override;
    bool drawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) override;
    bool drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                              uint32_t vertexCount, uint32_t startIndex,
                              uint32_t primitiveCount) override;
    std::unique_ptr<GpuTimerQuery> createTimerQuery() override;

    // GLGraphicsDevice
    GLDeviceStats stats() const override { return counters; }
    std::vector<std::string> takeErrors() override;

    // For the resources.
    void bindArrayBuffer(GLuint id) { cache.bindArrayBuffer(id); }
    // In GL the element buffer binding belongs to the bound vertex array object, while the array
    // buffer binding does not.
    void bindElementBuffer(GLuint id) { cache.bindElementBuffer(id); }
    // Binding a texture in GL replaces what the active texture unit holds for that target, so an
    // upload can displace a texture that a later draw needs.
    void bindTextureForUpload(GLenum target, GLuint id);
    void bindFramebuffers(GLuint draw, GLuint read) { cache.bindFramebuffers(draw, read); }
    GLuint depthBuffer() const { return depthRenderbuffer; }
    // GL may hand out a deleted renderbuffer's name again, so an equal name does not prove it is
    // the same depth buffer. Compare this number as well.
    uint64_t depthBufferGeneration() const { return depthGeneration; }
    bool hasDepthStencil() const { return depthHasStencil; }
    // A resource going away: unbind it and drop GL state that named it.
    void forget(Surface* surface);
    void forget(VertexBuffer* buffer);
    void forget(IndexBuffer* buffer);
    void forget(Declaration* declaration);
    // One texture can sit in several sampler slots at once, so clearing a single slot is not
    // enough.
    void forget(GpuTexture* texture, GLuint id);
    void forget(Shader* shader);
    void check(const char* operation);
    void addError(const std::string& text);
    bool hasS3tc() const { return s3tc; }

private:
    // Does not own its buffer; the defaults describe an empty stream.
    struct Stream {
        VertexBuffer* buffer = nullptr;
        uint32_t offset = 0;
        uint32_t stride = 0;
    };
    // Shadow of one vertex attribute's setup. It must match what GL really has, or comparing
    // against it would skip a call that is needed.
    struct AttributeState {
        bool enabled = false;
        GLuint buffer = 0;
        uintptr_t offset = 0;
        uint32_t stride = 0;
        DeclType type = DeclType::Float1;
        bool constantSet = false;
    };
    void createBackBuffer();
    void destroyBackBuffer();
    void applyTextures();
    bool prepareDraw();
    Program* currentProgram();
    Program* link(Shader* vertex, Shader* pixel);
    Shader* fixedVertexShader();
    Shader* fixedPixelShader();
    void uploadProgramConstants(Program& program);
    void bindVertexInputs(Program& program);
    // The caller receives ownership, which suits both shaders handed out by the create methods and
    // those kept in fixedShaders.
    std::unique_ptr<Shader> compile(const ShaderCode& code, GLenum stage, bool fixedFunction);

    SdlWindowSystem& windows;
    SDL_Window* window;
    void* context;
    PresentParameters params;
    // The trailing underscore is needed because link is already a method of this class.
    std::shared_ptr<Link> link_;
    bool s3tc = false;
    float maxAnisotropy = 0; // 0 when the driver has no anisotropic filtering

    // Read-backs started and not finished, oldest first: a pixel-pack buffer the GPU copies
    // into, or pixels already read (surfaces that cannot be read asynchronously). Buffers of
    // finished read-backs are kept for the next ones.
    struct PendingRead {
        // GL never generates 0 as a buffer name, so 0 here means the record has no pixel-pack
        // buffer.
        GLuint buffer = 0;
        size_t bytes = 0;
        std::vector<uint8_t> pixels;
    };
    std::deque<PendingRead> pendingReads;
    std::vector<GLuint> spareReadBuffers;

    // Back buffer: colour texture, depth renderbuffer, and the surface that wraps them.
    GLuint backTexture = 0;
    GLuint depthRenderbuffer = 0;
    // Starts at 1, so a holder whose remembered generation is still 0 cannot match by accident.
    uint64_t depthGeneration = 1;
    bool depthHasStencil = false;
    std::unique_ptr<Surface> back;
    // Not owned. It may point to the surface in back or to one the caller owns.
    Surface* target = nullptr;
    int targetWidth = 0, targetHeight = 0;
    GLuint vertexArray = 0;

    uint32_t states[RenderStateCount] = {};
    // The dirty flags start out set because the zeroed shadow values say nothing about the
    // defaults of a new GL context.
    bool statesDirty = true;
    bool fixedDirty = true; // something the fixed-function keys depend on changed
    Rect scissorRect;
    SamplerShadow samplers[MaxSamplers];
    GpuTexture* textures[MaxSamplers] = {};
    // A bit mask, not a plain flag: 0xFFFF starts with bits 0 to 15 set.
    uint32_t texturesDirty = 0xFFFF;
    bool samplersDirty = true;
    StageStates stages;

    FixedFunctionState fixed;

    Stream streams[MaxStreams];
    IndexBuffer* indices = nullptr;
    Declaration* declaration = nullptr;
    bool inputsDirty = true;
    AttributeState attributes[MaxAttributes];

    Shader* vertexShader = nullptr;
    Shader* pixelShader = nullptr;
    // Points into programs, so it must be cleared before its entry is erased. Adding entries is
    // harmless, since the map owns each program through a pointer and the program itself never
    // moves.
    Program* program = nullptr; // for the current pair, null when it must be looked up
    Shader* fixedVertex = nullptr;
    Shader* fixedPixel = nullptr;
    // Owns the generated shaders by string key; a rehash moves the pointers but not the shaders,
    // so fixedVertex and fixedPixel stay valid.
    std::unordered_map<std::string, std::unique_ptr<Shader>> fixedShaders;
    // Keyed by shader address. A new shader can be allocated where a deleted one was, so entries
    // naming a dead shader must go, or the new one would find the wrong program.
    std::map<std::pair<Shader*, Shader*>, std::unique_ptr<Program>> programs;

    GLDeviceStats counters;
    // Must stay below counters: members are initialised in declaration order, and this initialiser
    // uses counters.stateChanges.
    GLStateCache cache{counters.stateChanges};
    std::vector<std::string> errors;
};

} // namespace KAZ::platform::gl
