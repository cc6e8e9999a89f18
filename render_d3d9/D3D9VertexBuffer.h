#pragma once

#include "graphics/VertexBuffer.h"
#include "platform/gpu/GraphicsDevice.h"
#include "render_d3d9/D3D9Resource.h"

#include <memory>

namespace KAZ {

class D3D9VertexBuffer final : public VertexBuffer, public D3D9Resource {
public:
    explicit D3D9VertexBuffer(const VertexElement& element);
    ~D3D9VertexBuffer() override;

    // Creates the platform buffer on first use (dynamic when the owner asks for it) and
    // uploads the CPU data.
    void Build(Renderable* owner) override;
    void ReleasePlatform() override;

    platform::GpuVertexBuffer* GetPlatformBuffer() const { return buffer.get(); }

private:
    std::unique_ptr<platform::GpuVertexBuffer> buffer;
};

} // namespace KAZ
