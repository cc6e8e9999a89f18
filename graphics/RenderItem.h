#pragma once

#include "core/Math.h"
#include "graphics/Light.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

class GpuProgramParameter;
class RenderStateBlock;
class Renderable;
class StreamMap;

// One thing to draw: a renderable (not owned) at a placement, with its own parameters, lights
// and optional render states. Items are copied by value into queues and lists; a copy shares
// the original's render-state block, and the block lives as long as any item holding it, so a
// queued copy stays valid after the item it was made from is gone.
class RenderItem {
public:
    static constexpr int MaxParameters = 16;

    RenderItem();
    RenderItem(const RenderItem& other);
    // Takes a share of `other`'s block and drops this item's share of its own.
    RenderItem& operator=(const RenderItem& other);
    virtual ~RenderItem();

    // World matrix from the transform, own render states when enabled, vertex then pixel
    // parameters, then the renderable with the primitive limit.
    void Draw(const StreamMap* streamMap);

    // Ignored when 16 are present (each list has its own limit).
    void AddVertexParameter(GpuProgramParameter* parameter);
    void AddPixelParameter(GpuProgramParameter* parameter);
    void ClearVertexParameters() { vertexParameterCount = 0; }
    void ClearPixelParameters() { pixelParameterCount = 0; }

    // Creates the block through the current device if the item has none (a block shared with
    // copies counts as its own); sets the flag.
    RenderStateBlock* EnableRenderStates(bool enable);

    Renderable* renderable = nullptr;
    Transform transform;
    // -1 draws every primitive.
    int32_t primitiveLimit = -1;
    // Fixed-function lights of this item (named apart from the scene node's own light list).
    std::vector<Light> lightRecords;
    int32_t vertexParameterCount = 0;
    int32_t pixelParameterCount = 0;
    GpuProgramParameter* vertexParameters[MaxParameters] = {};
    GpuProgramParameter* pixelParameters[MaxParameters] = {};
    // Shared by this item and its copies.
    std::shared_ptr<RenderStateBlock> renderStates;
    bool renderStatesEnabled = false;

private:
    void copyFrom(const RenderItem& other);
};

using RenderItemList = std::vector<RenderItem>;

} // namespace KAZ
