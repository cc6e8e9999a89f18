/*
 * Draws one placed object and defines how it is copied. Draw sets the world matrix, states and
 * parameters before it hands over to the renderable. Copy construction and assignment share
 * copyFrom, so a new field has to be added there or copies will miss it; the light list is handled
 * by the two callers instead. The renderable and the parameters are plain pointers that must
 * outlive each copy that is still to be drawn.
 */
#include "graphics/RenderItem.h"

#include "graphics/GpuProgram.h"
#include "graphics/Pass.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/Renderable.h"

#include <algorithm>

namespace KAZ {

RenderItem::RenderItem() = default;

RenderItem::RenderItem(const RenderItem& other) : lightRecords(other.lightRecords) {
    copyFrom(other);
}

RenderItem& RenderItem::operator=(const RenderItem& other) {
    if (this != &other) {
        lightRecords = other.lightRecords;
        copyFrom(other);
    }
    return *this;
}

RenderItem::~RenderItem() = default;

void RenderItem::copyFrom(const RenderItem& other) {
    renderable = other.renderable;
    transform = other.transform;
    primitiveLimit = other.primitiveLimit;
    // Slots past the counts are never read, so only the used ones are copied.
    vertexParameterCount = other.vertexParameterCount;
    pixelParameterCount = other.pixelParameterCount;
    // The counts are public fields, so the clamp keeps a value outside 0 to 16 from running past
    // the arrays. The count itself is copied unclamped.
    std::copy_n(other.vertexParameters, std::clamp(vertexParameterCount, 0, MaxParameters),
                vertexParameters);
    std::copy_n(other.pixelParameters, std::clamp(pixelParameterCount, 0, MaxParameters),
                pixelParameters);
    // Only the pointer is shared: a state changed through one item shows in its copies, while each
    // item has its own enabled flag.
    renderStates = other.renderStates;
    renderStatesEnabled = other.renderStatesEnabled;
}

void RenderItem::Draw(const StreamMap* streamMap) {
    RequireCurrentDevice("KAZ Graphics (RenderItem)").SetWorldMatrix(transform.toWorldMatrix(), 0);
    // Draw does not undo these states or the parameters after the renderable is done.
    if (renderStatesEnabled && renderStates)
        renderStates->Apply();
    const int vertexCount = std::clamp(vertexParameterCount, 0, MaxParameters);
    for (int i = 0; i < vertexCount; ++i)
        if (vertexParameters[i])
            vertexParameters[i]->Apply();
    const int pixelCount = std::clamp(pixelParameterCount, 0, MaxParameters);
    for (int i = 0; i < pixelCount; ++i)
        if (pixelParameters[i])
            pixelParameters[i]->Apply();
    if (renderable)
        renderable->Draw(streamMap, primitiveLimit);
}

void RenderItem::AddVertexParameter(GpuProgramParameter* parameter) {
    if (vertexParameterCount >= 0 && vertexParameterCount < MaxParameters)
        vertexParameters[vertexParameterCount++] = parameter;
}

void RenderItem::AddPixelParameter(GpuProgramParameter* parameter) {
    if (pixelParameterCount >= 0 && pixelParameterCount < MaxParameters)
        pixelParameters[pixelParameterCount++] = parameter;
}

// The block is created even when enable is false, so a caller can fill it before turning it on.
// The returned pointer stays owned by the items sharing the block.
RenderStateBlock* RenderItem::EnableRenderStates(bool enable) {
    if (!renderStates)
        renderStates.reset(
            RequireCurrentDevice("KAZ Graphics (RenderItem)").CreateRenderStateBlock());
    renderStatesEnabled = enable;
    return renderStates.get();
}

} // namespace KAZ
