/*
 * Holds the index storage of a renderable and works out how many primitives those indices make.
 * Draw turns a requested limit into a count between 0 and that number and passes it to the derived
 * Render, while Build prepares the vertex streams before PlatformBuild.
 */
#include "graphics/Renderable.h"

#include "core/Exception.h"

#include <algorithm>

namespace KAZ {

Renderable::Renderable(int32_t dynamic) : dynamic(dynamic) {}

Renderable::~Renderable() = default;

void Renderable::Build() {
    vertexBuffers.Build(this);
    PlatformBuild();
}

void Renderable::SetIndexCount(uint32_t count) {
    // A count of 0 leaves this open, so a real count can still follow.
    if (indexCount != 0)
        throw Exception("KAZ Graphics (Renderable)", "Cannot resize index buffer",
                        "It's not possible to change the number of indices of a renderable.");
    indices.reset();
    indexCount = count;
    indices = std::make_unique_for_overwrite<uint32_t[]>(count);
}

int32_t Renderable::PrimitiveCount() const {
    // Signed and 64 bits wide so that n - 2 goes negative for an empty strip instead of wrapping
    // to a huge unsigned number.
    const int64_t n = indexCount;
    int64_t count;
    switch (primitiveType) {
    case PrimitiveLineList:
        count = n / 2;
        break;
    case PrimitiveLineStrip:
        count = n - 1;
        break;
    case PrimitiveTriangleList:
        count = n / 3;
        break;
    case PrimitiveTriangleStrip:
    case PrimitiveTriangleFan:
        count = n - 2;
        break;
    default:
        count = 0;
        break;
    }
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

void Renderable::Draw(const StreamMap* declaration, int32_t limit) {
    const int32_t available = PrimitiveCount();
    if (limit == -1)
        limit = available;
    // A strip or fan with fewer than two indices counts negative primitives: draw none.
    Render(declaration, limit < 0 ? 0 : std::max(0, std::min(available, limit)));
}

} // namespace KAZ
