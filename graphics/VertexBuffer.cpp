/*
 * Keeps vertex data as one CPU array per element and sizes all arrays of a set to one shared
 * vertex count. Elements and count may come in either order: whichever arrives second triggers the
 * allocation. Build then passes the owner to each stream in turn.
 */
#include "graphics/VertexBuffer.h"

#include "core/Exception.h"
#include "graphics/RenderSystem.h"

#include <algorithm>

namespace KAZ {

// Here element.type reads the parameter; the member of that name is initialised after stride.
VertexBuffer::VertexBuffer(const VertexElement& element)
    : stride(static_cast<uint32_t>(ElementTypeSize(element.type))), element(element) {}

VertexBuffer::~VertexBuffer() = default;

void VertexBuffer::Allocate(uint32_t newCount) {
    data.reset();
    count = newCount;
    stride = static_cast<uint32_t>(ElementTypeSize(element.type));
    // For example, 100 vertices of ElementFloat3 take 100 x 12 = 1200 bytes, left unset until the
    // caller fills them.
    data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(count) * stride);
}

VertexBufferArray::~VertexBufferArray() = default;

void VertexBufferArray::SetVertexCount(uint32_t count) {
    // Zero means not set yet, so a call with 0 does not lock the count.
    if (vertexCount != 0)
        throw Exception("KAZ Graphics (VertexBufferArray)", "Cannot resize vertex buffer",
                        "It's not possible to change the number of vertices in a vertex buffer "
                        "Array.");
    vertexCount = count;
    for (auto& stream : streams)
        stream->Allocate(count);
}

void VertexBufferArray::AddElement(const VertexElement& element) {
    if (FindElement(element))
        return;
    Device* device = RenderSystem::GetCurrentDevice();
    if (!device)
        return;
    std::unique_ptr<VertexBuffer> stream(device->CreateVertexBuffer(element));
    if (!stream)
        return;
    if (vertexCount != 0)
        stream->Allocate(vertexCount);
    streams.push_back(std::move(stream));
}

VertexBuffer* VertexBufferArray::FindElement(const VertexElement& element) const {
    const auto found = std::find_if(streams.begin(), streams.end(), [&](const auto& stream) {
        return stream->GetElement() == element;
    });
    return found == streams.end() ? nullptr : found->get();
}

void VertexBufferArray::Build(Renderable* owner) {
    for (auto& stream : streams)
        stream->Build(owner);
}

// The vertex count survives, so streams added later are allocated for it at once.
void VertexBufferArray::DestroyElements() {
    streams.clear();
}

} // namespace KAZ
