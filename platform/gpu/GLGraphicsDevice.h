#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GraphicsDevice.h"

namespace KAZ::platform {

class SdlWindowSystem;

// Counters of the OpenGL device, for tests and benchmarks.
struct GLDeviceStats {
    uint64_t draws = 0;
    uint64_t programLinks = 0;         // vertex/pixel pairs linked
    uint64_t fixedFunctionShaders = 0; // generated fixed-function programs
    uint64_t stateChanges = 0;         // GL state calls issued after shadow filtering
};

// The graphics driver on OpenGL 3.3 core or later (through libepoxy) on an SDL window's GL
// context. Devices it creates keep the original API's conventions: row-vector matrices, clip
// depth 0..1, top-left origin, clockwise front faces, pixel centres at integer coordinates.
class GLGraphicsDriver final : public GraphicsDriver {
public:
    explicit GLGraphicsDriver(SdlWindowSystem& windows);
    ShaderModel shaderModel() override;
    bool checkMultisample(Format backBufferFormat, bool windowed, int type) override;
    std::unique_ptr<GraphicsDevice> createDevice(const PresentParameters& parameters,
                                                 VertexProcessing processing) override;

private:
    SdlWindowSystem& windows;
};

// What the OpenGL device offers beyond GraphicsDevice.
class GLGraphicsDevice : public GraphicsDevice {
public:
    virtual GLDeviceStats stats() const = 0;
    // GL errors, debug-output errors and incomplete framebuffers seen so far (each names the
    // operation), emptied by the call. Debug builds check after every operation; a failure is
    // a bug, so tests expect this to stay empty.
    virtual std::vector<std::string> takeErrors() = 0;
};

} // namespace KAZ::platform
