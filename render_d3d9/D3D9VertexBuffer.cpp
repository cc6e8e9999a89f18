#include "render_d3d9/D3D9VertexBuffer.h"

#include "graphics/Renderable.h"
#include "render_d3d9/D3D9Device.h"

#include <cstring>

namespace KAZ {

D3D9VertexBuffer::D3D9VertexBuffer(const VertexElement& element) : VertexBuffer(element) {}

D3D9VertexBuffer::~D3D9VertexBuffer() = default;

void D3D9VertexBuffer::Build(Renderable* owner) {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    const uint32_t bytes = GetCount() * GetStride();
    if (!device || GetCount() == 0 || bytes == 0)
        return;
    // A stream re-allocated to another size needs a new buffer, not a copy past the old one.
    if (!buffer || buffer->size() != bytes) {
        buffer.reset();
        const bool dynamic = owner && owner->GetDynamic() > 0;
        buffer = device->createVertexBuffer(bytes, dynamic ? platform::BufferUsage::Dynamic
                                                           : platform::BufferUsage::Static);
        // The draw cache may hold the owner bound to the old buffer.
        module.ForgetRenderable(owner);
        if (!buffer)
            return;
    }
    void* memory = buffer->lock();
    if (!memory)
        return;
    std::memcpy(memory, GetData(), bytes);
    buffer->unlock();
}

void D3D9VertexBuffer::ReleasePlatform() {
    buffer.reset();
}

} // namespace KAZ
