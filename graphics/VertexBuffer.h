#pragma once

#include "graphics/Device.h"
#include "graphics/VertexElement.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

class Renderable;

// One vertex stream holding a single element for every vertex. Created through the device;
// the render module derives from it and supplies Build.
class VertexBuffer : public DeviceObject {
public:
    explicit VertexBuffer(const VertexElement& element = {SemanticPosition, 0, ElementFloat3});
    ~VertexBuffer() override;

    // Creates or refreshes the platform buffer from the CPU data (render module).
    virtual void Build(Renderable* owner) = 0;

    // Frees the old data and allocates `count` x stride uninitialised bytes.
    void Allocate(uint32_t count);

    uint8_t* GetData() { return data.get(); }
    const uint8_t* GetData() const { return data.get(); }
    uint32_t GetCount() const { return count; }
    uint32_t GetStride() const { return stride; }
    const VertexElement& GetElement() const { return element; }

private:
    uint32_t count = 0;
    uint32_t stride = 0;
    VertexElement element;
    std::unique_ptr<uint8_t[]> data;
};

// The streams of one renderable, one per element, in the order they were added.
class VertexBufferArray {
public:
    VertexBufferArray() = default;
    virtual ~VertexBufferArray();
    VertexBufferArray(const VertexBufferArray&) = delete;
    VertexBufferArray& operator=(const VertexBufferArray&) = delete;

    // Sets the vertex count once and allocates every stream for it. Throws "Cannot resize
    // vertex buffer" when a non-zero count is already set.
    void SetVertexCount(uint32_t count);
    // Adds a stream for `element` from the current device unless an equal one exists; the
    // stream is allocated when the vertex count is already set. No device: nothing happens.
    void AddElement(const VertexElement& element);
    // First stream whose semantic, semantic index and type all equal `element`'s.
    VertexBuffer* FindElement(const VertexElement& element) const;
    virtual void Build(Renderable* owner);
    void DestroyElements();

    uint32_t GetVertexCount() const { return vertexCount; }
    const std::vector<std::unique_ptr<VertexBuffer>>& GetStreams() const { return streams; }

private:
    uint32_t vertexCount = 0;
    std::vector<std::unique_ptr<VertexBuffer>> streams;
};

} // namespace KAZ
