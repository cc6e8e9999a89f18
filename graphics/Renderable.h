#pragma once

#include "graphics/Device.h"
#include "graphics/PrimitiveType.h"
#include "graphics/VertexBuffer.h"

#include <cstdint>
#include <memory>

namespace KAZ {

class StreamMap;

// Indexed geometry: one vertex stream per element plus 32-bit indices. Created through the
// device; the render module derives from it and supplies PlatformBuild and Render.
class Renderable : public DeviceObject {
public:
    // A positive `dynamic` asks the render module for dynamic platform buffers.
    explicit Renderable(int32_t dynamic = 0);
    ~Renderable() override;

    // Builds every vertex stream, then the platform index buffer. Needs an index count of at
    // least 1; calling it again re-uploads.
    void Build();
    // Draws `primitiveCount` primitives with the streams matching `declaration` (render module).
    virtual void Render(const StreamMap* declaration, int32_t primitiveCount) = 0;

    // Sets the index count once and allocates that many uninitialised indices. Throws "Cannot
    // resize index buffer" when a non-zero count is already set.
    void SetIndexCount(uint32_t count);
    // Primitives the indices describe for the primitive type; point lists and unknown types 0.
    int32_t PrimitiveCount() const;
    // Renders min(PrimitiveCount, limit) primitives; limit -1 means all, other negative
    // limits draw 0.
    void Draw(const StreamMap* declaration, int32_t limit);

    uint32_t* GetIndices() { return indices.get(); }
    const uint32_t* GetIndices() const { return indices.get(); }
    uint32_t GetIndexCount() const { return indexCount; }
    int32_t GetDynamic() const { return dynamic; }

    VertexBufferArray vertexBuffers;
    PrimitiveType primitiveType = PrimitiveTriangleList;

protected:
    // Creates or refreshes the platform index buffer (render module).
    virtual void PlatformBuild() = 0;

private:
    uint32_t indexCount = 0;
    std::unique_ptr<uint32_t[]> indices;
    int32_t dynamic = 0;
};

} // namespace KAZ
