#pragma once

// Internal to the OpenGL device: the device class itself.

#include <map>
#include <unordered_map>

#include "platform/gpu/FixedFunctionShaders.h"
#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/gpu/GLResources.h"

struct SDL_Window;

namespace KAZ::platform::gl {

constexpr int MaxSamplers = 16;
constexpr int MaxStreams = 16;
constexpr int MaxAttributes = 16;

// A linked vertex/pixel pair with what drawing needs of it.
struct Program {
    GLuint id = 0;
    Shader* vertex = nullptr;
    Shader* pixel = nullptr;
    bool valid = false;
    struct Uniform {
        GLint location = -1;
        GLenum type = 0;
        GLint size = 0;
    };
    std::vector<Uniform> vertexUniforms, pixelUniforms; // per constant of each shader
    std::vector<uint64_t> vertexUploaded, pixelUploaded;
    struct Attribute {
        GLint location;
        DeclUsage usage;
        uint8_t index;
    };
    std::vector<Attribute> attributes;
    GLint pixelOffset = -1, alphaFunc = -1, alphaRef = -1;
    float lastOffset[2] = {0, 0};
    int lastAlphaFunc = -1;
    float lastAlphaRef = -1;
    // Fixed-function uniforms.
    GLint worldView = -1, projection = -1, normalMatrix = -1;
    GLint matDiffuse = -1, matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1;
    GLint globalAmbient = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1;
    GLint lightPosition = -1, lightDirection = -1, lightAttenuation = -1, lightSpot = -1;
    GLint fogParams = -1, fogColor = -1, texMatrix = -1;
    uint64_t uploadedStamps[5] = {};
};

class Device final : public GLGraphicsDevice {
public:
    Device(SdlWindowSystem& windows, SDL_Window* window, void* context,
           const PresentParameters& parameters);
    ~Device() override;

    // GraphicsDevice
    bool reset(const PresentParameters& parameters) override;
    const PresentParameters& presentParameters() const override { return params; }
    void beginScene() override;
    void endScene() override;
    void clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) override;
    void present() override;
    GpuSurface* backBuffer() override { return back.get(); }
    bool setRenderTarget(GpuSurface* surface) override;
    GpuSurface* renderTarget() override { return target; }
    bool stretchRect(GpuSurface* source, GpuSurface* destination, bool linear) override;
    std::vector<uint8_t> readPixels(GpuSurface* surface) override;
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

    // GLGraphicsDevice
    GLDeviceStats stats() const override { return counters; }
    std::vector<std::string> takeErrors() override;

    // For the resources.
    void bindArrayBuffer(GLuint id);
    void bindElementBuffer(GLuint id);
    void bindTextureForUpload(GLenum target, GLuint id);
    void bindFramebuffers(GLuint draw, GLuint read);
    GLuint depthBuffer() const { return depthRenderbuffer; }
    uint64_t depthBufferGeneration() const { return depthGeneration; }
    bool hasDepthStencil() const { return depthHasStencil; }
    // A resource going away: unbind it and drop GL state that named it.
    void forget(Surface* surface);
    void forget(VertexBuffer* buffer);
    void forget(IndexBuffer* buffer);
    void forget(Declaration* declaration);
    void forget(GpuTexture* texture, GLuint id);
    void forget(Shader* shader);
    void check(const char* operation);
    void addError(const std::string& text);
    bool hasS3tc() const { return s3tc; }

private:
    struct Stream {
        VertexBuffer* buffer = nullptr;
        uint32_t offset = 0;
        uint32_t stride = 0;
    };
    struct AttributeState {
        bool enabled = false;
        GLuint buffer = 0;
        uintptr_t offset = 0;
        uint32_t stride = 0;
        DeclType type = DeclType::Float1;
        bool constantSet = false;
    };
    struct SamplerShadow {
        uint32_t values[8] = {AddressWrap, AddressWrap, AddressWrap, FilterPoint,
                              FilterPoint, FilterNone,  1,           0};
        GLuint id = 0;
        GLint glValues[6] = {-1, -1, -1, -1, -1, -1}; // wrap s,t,r, mag, min, anisotropy
        uint32_t border = 0xFFFFFFFF;                 // applied border colour (none yet)
        bool dirty = true;
    };
    struct StageShadow {
        uint32_t values[11] = {};
    };
    // GL state as last issued, to skip repeated calls.
    struct GLCache {
        GLuint program = 0;
        GLuint arrayBuffer = 0, elementBuffer = 0;
        GLuint drawFramebuffer = 0, readFramebuffer = 0;
        GLenum activeUnit = GL_TEXTURE0;
        GLuint textures[MaxSamplers][3] = {};              // 2D, cube, 3D per unit
        int enabled[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // by Cap
        GLenum depthFunc = 0;
        int depthMask = -1;
        GLenum blend[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}; // src/dst rgb, a
        GLenum equation[2] = {};                                            // rgb, alpha
        uint32_t blendColor = 0xFFFFFFFF;
        bool blendColorSet = false;
        GLenum cullFace = 0;
        GLenum polygonMode = 0;
        int colorMask = -1;
        GLenum stencilFunc[2] = {};
        GLint stencilRef[2] = {-1, -1};
        GLuint stencilValueMask[2] = {};
        GLenum stencilOps[2][3] = {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                   {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
        GLuint stencilWriteMask[2] = {1, 1};
        bool stencilWriteMaskSet = false;
        Rect scissor{-1, -1, -1, -1};
        float polygonOffset = 0;
        float pointSize = 0;
        GLenum provoking = 0;
        int viewport[4] = {-1, -1, -1, -1};
    };
    enum Cap {
        CapDepth,
        CapBlend,
        CapCull,
        CapStencil,
        CapScissor,
        CapOffsetFill,
        CapOffsetLine,
        CapOffsetPoint
    };

    void createBackBuffer();
    void destroyBackBuffer();
    void enable(Cap cap, bool on);
    void setViewport(int width, int height);
    void applyRenderStates();
    void applyTextures();
    bool prepareDraw();
    Program* currentProgram();
    Program* link(Shader* vertex, Shader* pixel);
    Shader* fixedVertexShader();
    Shader* fixedPixelShader();
    void uploadConstants(Program& program);
    void uploadFixedFunction(Program& program);
    void bindVertexInputs(Program& program);
    void computeCameraSpace();
    std::unique_ptr<Shader> compile(const ShaderCode& code, GLenum stage, bool fixedFunction);
    void useProgram(GLuint id);
    void setActiveUnit(int unit);
    void bindTexture(int unit, int slot, GLenum target, GLuint id);

    SdlWindowSystem& windows;
    SDL_Window* window;
    void* context;
    PresentParameters params;
    std::shared_ptr<Link> link_;
    bool s3tc = false;
    bool debugOutput = false;

    // Back buffer: colour texture, depth renderbuffer, and the surface that wraps them.
    GLuint backTexture = 0;
    GLuint depthRenderbuffer = 0;
    uint64_t depthGeneration = 1;
    bool depthHasStencil = false;
    std::unique_ptr<Surface> back;
    Surface* target = nullptr;
    int targetWidth = 0, targetHeight = 0;
    GLuint vertexArray = 0;

    uint32_t states[RenderStateCount] = {};
    bool statesDirty = true;
    bool fixedDirty = true; // something the fixed-function keys depend on changed
    Rect scissorRect;
    SamplerShadow samplers[MaxSamplers];
    GpuTexture* textures[MaxSamplers] = {};
    uint32_t texturesDirty = 0xFFFF;
    bool samplersDirty = true;
    StageShadow stages[MaxStages];

    // Transforms and fixed-function values; the stamps say which groups changed.
    float world[16], view[16], projection[16], texMatrices[MaxStages][16];
    MaterialDesc material;
    std::map<int, LightDesc> lights;
    std::map<int, bool> lightEnabled;
    enum Stamp { StampTransform, StampMaterial, StampLights, StampFog, StampTexture };
    uint64_t stamps[5] = {1, 1, 1, 1, 1};
    uint64_t cameraSpaceStamp = 0;
    float worldView[16], normalMatrix[9];
    struct CameraLight {
        FixedLight type;
        float diffuse[4], specular[4], ambient[4];
        float position[3], direction[3];
        float attenuation[4];
        float spot[3];
    };
    std::vector<CameraLight> cameraLights;

    Stream streams[MaxStreams];
    IndexBuffer* indices = nullptr;
    Declaration* declaration = nullptr;
    bool inputsDirty = true;
    AttributeState attributes[MaxAttributes];

    Shader* vertexShader = nullptr;
    Shader* pixelShader = nullptr;
    Program* program = nullptr; // for the current pair, null when it must be looked up
    Shader* fixedVertex = nullptr;
    Shader* fixedPixel = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Shader>> fixedShaders;
    std::map<std::pair<Shader*, Shader*>, std::unique_ptr<Program>> programs;

    GLCache cache;
    GLDeviceStats counters;
    std::vector<std::string> errors;
};

} // namespace KAZ::platform::gl
