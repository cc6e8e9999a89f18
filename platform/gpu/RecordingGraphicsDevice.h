#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GraphicsDevice.h"

namespace KAZ::platform {

// A log of calls as text, shared by the recording driver, its devices and their objects.
// Objects are named by kind and creation number: vb1, ib2, decl3, tex4, cube5, vol6, vs7, ps8;
// surfaces as <texture>.<level> (cube faces <cube>.<face>.<level>) and the back buffer as
// "backbuffer"; null as "null".
struct GraphicsLog {
    std::vector<std::string> calls;
    int nextId = 1;
    // False: calls are neither formatted nor kept (a benchmark of the engine's own work).
    bool recording = true;

    void add(const std::string& call) { calls.push_back(call); }
    bool contains(const std::string& call) const;
    size_t count(const std::string& call) const;
    // Calls that start with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const;
    void clear() { calls.clear(); }
};

// Base of every recording object: its name in the log.
struct RecordingName {
    virtual ~RecordingName() = default;
    std::string recordingName;
};

// Failures a test can arrange.
struct RecordingFailures {
    bool hardwareDevice = false; // createDevice with Hardware processing returns null
    bool softwareDevice = false; // createDevice with Software processing returns null
    bool reset = false;
    bool vertexDeclaration = false;
    bool setIndices = false;
    bool setVertexDeclaration = false;
    bool draw = false;
    std::vector<int> supportedMultisampleTypes{0};
};

// The graphics device for unit tests: records every call with its arguments (floats printed
// with the shortest round-trip text, matrices as 16 values) and keeps the state it was given.
// Locks hand out CPU memory that stays readable through the object's data().
class RecordingGraphicsDevice final : public GraphicsDevice {
public:
    RecordingGraphicsDevice(GraphicsLog& log, const RecordingFailures& failures,
                            const PresentParameters& parameters);

    bool reset(const PresentParameters& parameters) override;
    const PresentParameters& presentParameters() const override { return parameters; }
    void beginScene() override;
    void endScene() override;
    void clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) override;
    void present() override;
    GpuSurface* backBuffer() override;
    bool setRenderTarget(GpuSurface* surface) override;
    GpuSurface* renderTarget() override { return target; }
    bool stretchRect(GpuSurface* source, GpuSurface* destination, bool linear) override;
    std::vector<uint8_t> readPixels(GpuSurface* surface) override;
    std::unique_ptr<GpuTimerQuery> createTimerQuery() override;
    void startReadPixels(GpuSurface* surface) override;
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

    // The name the log uses for an object created by a recording device ("null" for null).
    template <typename T> static std::string nameOf(const T* object) {
        if (!object)
            return "null";
        const auto* named = dynamic_cast<const RecordingName*>(object);
        return named ? named->recordingName : "?";
    }

    // State as last set, for tests that look at values rather than calls.
    GpuShader* vertexShader = nullptr;
    GpuShader* pixelShader = nullptr;
    std::map<int, bool> enabledLights;
    std::map<int, LightDesc> lights;
    MaterialDesc material;
    Rect scissor;
    GpuIndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;

private:
    void resetState();

    GraphicsLog& log;
    const RecordingFailures& failures;
    PresentParameters parameters;
    std::unique_ptr<GpuSurface> back;
    GpuSurface* target = nullptr;
    uint32_t states[RenderStateCount] = {};
    std::deque<std::vector<uint8_t>> pendingReads;
};

// The driver for unit tests: records adapter queries and device creation into `log`.
class RecordingGraphicsDriver final : public GraphicsDriver {
public:
    ShaderModel shaderModel() override;
    bool checkMultisample(Format backBufferFormat, bool windowed, int type) override;
    std::unique_ptr<GraphicsDevice> createDevice(const PresentParameters& parameters,
                                                 VertexProcessing processing) override;

    GraphicsLog log;
    RecordingFailures failures;
    ShaderModel model{3, 0, 3, 0};
};

} // namespace KAZ::platform
