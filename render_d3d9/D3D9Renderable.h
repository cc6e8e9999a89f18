#pragma once

#include "graphics/Renderable.h"
#include "platform/gpu/GraphicsDevice.h"
#include "render_d3d9/D3D9Resource.h"

#include <memory>

namespace KAZ {

// Indexed geometry on the platform device. Drawing skips the stream, index and declaration
// binding that the module-wide draw cache shows to be in place already.
class D3D9Renderable final : public Renderable, public D3D9Resource {
public:
    explicit D3D9Renderable(int32_t dynamic);
    ~D3D9Renderable() override;

    void Render(const StreamMap* declaration, int32_t primitiveCount) override;
    void ReleasePlatform() override;

    platform::GpuIndexBuffer* GetPlatformIndices() const { return indexBuffer.get(); }

protected:
    void PlatformBuild() override;

private:
    std::unique_ptr<platform::GpuIndexBuffer> indexBuffer;
    uint32_t largestIndex = 0;
};

} // namespace KAZ
