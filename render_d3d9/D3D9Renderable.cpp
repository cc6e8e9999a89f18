/*
 * Copies a renderable's indices into a platform index buffer and draws it with the streams a
 * stream map asks for. PlatformBuild must have made the buffer before Render, which otherwise
 * throws; without a platform device both do nothing. Render binds streams, indices and declaration
 * only where the module's draw cache names another renderable or declaration, then records its own
 * pair there. PlatformBuild clears that entry when it replaces the buffer, and the destructor
 * clears it too.
 */
#include "render_d3d9/D3D9Renderable.h"

#include "core/Exception.h"
#include "graphics/StreamMap.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9StreamMap.h"
#include "render_d3d9/D3D9Translate.h"
#include "render_d3d9/D3D9VertexBuffer.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Direct3D 9 (Renderable)";

// The stream holding `element`; semantic indices compare in their low byte only.
const VertexBuffer* MatchStream(const VertexBufferArray& streams, const VertexElement& element) {
    // The first match wins. With the mask, semantic index 0x101 equals 1.
    for (const std::unique_ptr<VertexBuffer>& stream : streams.GetStreams()) {
        const VertexElement& own = stream->GetElement();
        if (own.semantic == element.semantic && own.type == element.type &&
            (own.semanticIndex & 0xFF) == (element.semanticIndex & 0xFF))
            return stream.get();
    }
    return nullptr;
}

// Primitives `indexCount` indices hold for a type the device draws indexed.
uint32_t IndexedPrimitives(platform::PrimitiveType type, uint32_t indexCount) {
    // Twelve indices make 6 separate lines, 11 strip lines, 10 strip or fan triangles, or 4 list
    // triangles. The guards keep the unsigned subtraction from wrapping on short lists, and the
    // divisions drop an incomplete last primitive.
    switch (type) {
    case platform::PrimitiveType::LineList:
        return indexCount / 2;
    case platform::PrimitiveType::LineStrip:
        return indexCount > 0 ? indexCount - 1 : 0;
    case platform::PrimitiveType::TriangleStrip:
    case platform::PrimitiveType::TriangleFan:
        return indexCount > 1 ? indexCount - 2 : 0;
    case platform::PrimitiveType::PointList:
        return indexCount;
    case platform::PrimitiveType::TriangleList:
        break;
    }
    return indexCount / 3;
}

} // namespace

D3D9Renderable::D3D9Renderable(int32_t dynamic) : Renderable(dynamic) {}

D3D9Renderable::~D3D9Renderable() {
    // A later renderable could be allocated at this address, and Render would then take its
    // buffers for already bound.
    D3D9Device::Instance().ForgetRenderable(this);
}

void D3D9Renderable::ReleasePlatform() {
    indexBuffer.reset();
}

void D3D9Renderable::PlatformBuild() {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    // An empty index list cannot make a buffer: the renderable stays unbuilt.
    if (!device || GetIndexCount() == 0)
        return;
    // Indices are 32-bit, so 36 of them take 144 bytes. A buffer of the right size is refilled in
    // place; any other is freed before its replacement is created.
    const uint32_t bytes = GetIndexCount() * 4;
    if (!indexBuffer || indexBuffer->size() != bytes) {
        indexBuffer.reset();
        indexBuffer =
            device->createIndexBuffer(bytes, GetDynamic() > 0 ? platform::BufferUsage::Dynamic
                                                              : platform::BufferUsage::Static);
        // The cache entry stood for the old buffer; without clearing it, the next Render would
        // skip setIndices for the new one.
        module.ForgetRenderable(this);
        if (!indexBuffer)
            return;
    }
    void* memory = indexBuffer->lock();
    if (!memory)
        return;
    std::memcpy(memory, GetIndices(), bytes);
    indexBuffer->unlock();
    const uint32_t* indices = GetIndices();
    // Found once per build so that Render can check all indices with one comparison. The early
    // return above guarantees a non-empty list, without which the result could not be
    // dereferenced.
    largestIndex = *std::max_element(indices, indices + GetIndexCount());
}

void D3D9Renderable::Render(const StreamMap* declaration, int32_t primitiveCount) {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    if (!device)
        return;
    if (!declaration)
        throw Exception(kModule, "invalid stream map",
                        "you cannot set the stream map on the 'Render' function as NULL.");
    if (!indexBuffer)
        throw Exception(kModule, "Renderable not built",
                        "You must build the renderable before you can draw it");
    // Both classes are final, so comparing the type is enough and cheaper than a cast search.
    const auto* map = typeid(*declaration) == typeid(D3D9StreamMap)
                          ? static_cast<const D3D9StreamMap*>(declaration)
                          : nullptr;
    platform::VertexDeclaration* platformDeclaration =
        map ? map->GetPlatformDeclaration() : nullptr;
    if (!platformDeclaration)
        throw Exception(kModule, "Invalid stream map",
                        "Yuo must build the stream map before you use it");

    const bool sameRenderable = module.GetCachedRenderable() == this;
    const bool sameDeclaration = module.GetCachedDeclaration() == platformDeclaration;

    // The streams depend on both the renderable's buffers and the declaration's element order, so
    // a change of either rebinds every element.
    if (!sameRenderable || !sameDeclaration) {
        for (int32_t i = 0; i < declaration->GetElementCount(); ++i) {
            const VertexBuffer* match = MatchStream(vertexBuffers, declaration->GetElement(i));
            const auto* stream = match && typeid(*match) == typeid(D3D9VertexBuffer)
                                     ? static_cast<const D3D9VertexBuffer*>(match)
                                     : nullptr;
            platform::GpuVertexBuffer* buffer = stream ? stream->GetPlatformBuffer() : nullptr;
            // An element without a matching platform buffer gets a null stream, which replaces
            // whatever an earlier draw left in that slot.
            device->setStreamSource(i, buffer, 0, buffer ? stream->GetStride() : 0);
        }
    }
    // Indices belong to the renderable alone, so a new declaration does not rebind them.
    if (!sameRenderable && primitiveType != PrimitivePointList) {
        if (!device->setIndices(indexBuffer.get()))
            throw Exception(kModule, "Failed to render object", "Setup Indices failed");
    }
    if (!sameDeclaration) {
        if (!device->setVertexDeclaration(platformDeclaration))
            throw Exception(kModule, "Failed to render object", "Setup Vertex declarations failed");
    }

    // A count beyond what the buffers hold would make the device read past them.
    const platform::PrimitiveType type = d3d9::TranslatePrimitiveType(primitiveType);
    bool drawn = true;
    if (type == platform::PrimitiveType::PointList) {
        // Negative counts become 0 before the cast, which would otherwise turn -1 into a huge
        // number and so draw every vertex.
        const uint32_t count = std::min(static_cast<uint32_t>(std::max(primitiveCount, 0)),
                                        vertexBuffers.GetVertexCount());
        if (count > 0)
            drawn = device->drawPrimitive(type, 0, count);
    } else {
        // Indices past the vertices would make the device read outside its buffers.
        if (largestIndex >= vertexBuffers.GetVertexCount())
            throw Exception(kModule, "Failed to render object",
                            "An index refers to a vertex the renderable does not have.");
        // For a triangle list of 36 indices, a request for 20 primitives is cut to 12.
        const uint32_t count = std::min(static_cast<uint32_t>(std::max(primitiveCount, 0)),
                                        IndexedPrimitives(type, GetIndexCount()));
        if (count > 0)
            drawn =
                device->drawIndexedPrimitive(type, 0, 0, vertexBuffers.GetVertexCount(), 0, count);
    }
    if (!drawn)
        throw Exception(kModule, "Failed to render object", "Set rendering failed failed");

    // Also reached when the count was 0 and nothing was drawn, since the bindings were made all
    // the same.
    module.SetDrawCache(this, platformDeclaration);
}

} // namespace KAZ
