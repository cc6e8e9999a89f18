/*
 * Draws textured, coloured rectangles, singly or in sorted batches. Both routes write four
 * vertices per quad into a renderable whose indices are fixed at creation, build it, then draw it
 * with the camera of the current ScreenQuadResources, so a set of those must be living by then. A
 * quad and its batch point at each other without ownership, and each one's destructor clears the
 * link.
 */
#include "renderer/ScreenQuad.h"

#include "core/Exception.h"
#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Renderer (ScreenQuad)";

const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kColor{SemanticColor, 0, ElementColor};
const VertexElement kTexCoord{SemanticTexCoord, 0, ElementFloat2};

// The sets of the living renderers, oldest first; the newest is current. Two live at once while
// the player loads a demo again beside the one playing.
std::vector<ScreenQuadResources*>& livingResources() {
    static std::vector<ScreenQuadResources*> sets;
    return sets;
}

void writeVertex(VertexBuffer& positions, VertexBuffer& colors, VertexBuffer& texCoords,
                 uint32_t index, float x, float y, uint32_t color, float s, float t) {
    const float position[3] = {x, y, 0.0f};
    const float texCoord[2] = {s, t};
    std::memcpy(positions.GetData() + index * positions.GetStride(), position, sizeof position);
    std::memcpy(colors.GetData() + index * colors.GetStride(), &color, sizeof color);
    std::memcpy(texCoords.GetData() + index * texCoords.GetStride(), texCoord, sizeof texCoord);
}

// 64-bit order of the batch: sort key first, then the pass's identity.
uint64_t orderKey(const ScreenQuad* quad) {
    // Flipping the sign bit lets signed keys compare as unsigned: -1 becomes 0x7FFFFFFF and 0
    // becomes 0x80000000, so -1 sorts first. Passes whose pointers share their low 32 bits may
    // interleave; that splits runs but mixes no passes, since Draw compares whole pointers.
    const uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(quad->sortKey)) ^ 0x80000000u;
    return (high << 32) |
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(quad->pass) & 0xFFFFFFFFu);
}

} // namespace

std::unique_ptr<Renderable> CreateQuadRenderable(Device& device, uint32_t capacity, int dynamic) {
    std::unique_ptr<Renderable> renderable(device.CreateRenderable(dynamic));
    renderable->vertexBuffers.AddElement(kPosition);
    renderable->vertexBuffers.AddElement(kColor);
    renderable->vertexBuffers.AddElement(kTexCoord);
    renderable->vertexBuffers.SetVertexCount(capacity * 4);
    renderable->SetIndexCount(capacity * 6);
    uint32_t* indices = renderable->GetIndices();
    for (uint32_t i = 0; i < capacity; ++i) {
        const uint32_t base = i * 4;
        // The two triangles share the diagonal from corner 0 to corner 2; quad 1 gets 4, 5, 6 and
        // 4, 6, 7. Drawing rewrites only the vertices.
        const uint32_t quad[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
        std::copy(quad, quad + 6, indices + i * 6);
    }
    renderable->primitiveType = PrimitiveTriangleList;
    return renderable;
}

void WriteQuadVertices(Renderable& renderable, uint32_t slot, const ScreenQuad& quad) {
    VertexBuffer* positions = renderable.vertexBuffers.FindElement(kPosition);
    VertexBuffer* colors = renderable.vertexBuffers.FindElement(kColor);
    VertexBuffer* texCoords = renderable.vertexBuffers.FindElement(kTexCoord);
    // The slot's last vertex must fit: with a capacity of 1, slot 0 needs 4 of 4 vertices and
    // passes, while slot 1 needs 8 and throws.
    if (!positions || !colors || !texCoords || (slot + 1) * 4 > positions->GetCount())
        throw Exception(kModule, "Quad out of range",
                        "quad slot " + std::to_string(slot) + " is outside the renderable");
    const uint32_t color = ColorToPacked(quad.red, quad.green, quad.blue, quad.alpha);
    const uint32_t v = slot * 4;
    writeVertex(*positions, *colors, *texCoords, v + 0, quad.left, quad.top, color, quad.s0,
                quad.t0);
    writeVertex(*positions, *colors, *texCoords, v + 1, quad.left, quad.bottom, color, quad.s0,
                quad.t1);
    writeVertex(*positions, *colors, *texCoords, v + 2, quad.right, quad.bottom, color, quad.s1,
                quad.t1);
    writeVertex(*positions, *colors, *texCoords, v + 3, quad.right, quad.top, color, quad.s1,
                quad.t0);
}

ScreenQuadResources::ScreenQuadResources(Device& device)
    : camera_(device.CreateCamera()), streamMap_(device.CreateStreamMap()),
      singleQuad_(CreateQuadRenderable(device, 1, 1)) {
    camera_->SetOrthographic(1.0f, 1.0f, -1.0f, 1.0f);
    const float position[3] = {0.5f, 0.5f, 0.0f};
    const float right[3] = {1.0f, 0.0f, 0.0f};
    const float forward[3] = {0.0f, -1.0f, 0.0f};
    const float up[3] = {0.0f, 0.0f, 1.0f};
    camera_->SetFrame(position, right, forward, up);
    streamMap_->AddElement(kPosition);
    streamMap_->AddElement(kColor);
    streamMap_->AddElement(kTexCoord);
    streamMap_->Build();
    // Listed last, because a throw earlier in the constructor would skip the destructor and leave
    // a dangling pointer in the list.
    livingResources().push_back(this);
}

ScreenQuadResources::~ScreenQuadResources() {
    // Erases by value, so sets may be destroyed in any order; when the newest goes, the one before
    // it is current again.
    std::erase(livingResources(), this);
}

ScreenQuadResources& ScreenQuadResources::Current() {
    if (livingResources().empty())
        throw Exception(kModule, "No screen resources",
                        "screen quads are drawn only while a scene renderer is initialised");
    return *livingResources().back();
}

ScreenQuad::~ScreenQuad() {
    if (batch)
        batch->RemoveQuad(this);
}

void ScreenQuad::CoverTarget(float shiftS, float shiftT) {
    left = -1.0f;
    top = -1.0f;
    right = 1.0f;
    bottom = 1.0f;
    s0 = shiftS;
    // Here top holds the lower y, so t0 takes the larger coordinate: unshifted, t is 1 at y = -1
    // and 0 at y = 1.
    t0 = 1.0f + shiftT;
    s1 = 1.0f + shiftS;
    t1 = shiftT;
}

void ScreenQuad::Draw() {
    ScreenQuadResources& resources = ScreenQuadResources::Current();
    Renderable& renderable = resources.singleQuad();
    WriteQuadVertices(renderable, 0, *this);
    renderable.Build();
    resources.camera().ApplyView();
    resources.camera().ApplyProjection();
    RequireCurrentDevice(kModule).SetWorldMatrix(Matrix4::identity(), 0);
    renderable.Draw(&resources.streamMap(), -1);
}

ScreenQuadBatch::ScreenQuadBatch(uint32_t capacity) : capacity_(capacity) {}

ScreenQuadBatch::~ScreenQuadBatch() {
    // Quads may outlive the batch; without this their destructors would call RemoveQuad on a
    // destroyed object.
    for (ScreenQuad* quad : quads_)
        quad->batch = nullptr;
}

void ScreenQuadBatch::AddQuad(ScreenQuad* quad) {
    // Adding a quad to its own batch again moves it to the end of the list, behind quads of equal
    // key and pass.
    if (quad->batch)
        quad->batch->RemoveQuad(quad);
    quads_.push_back(quad);
    quad->batch = this;
}

void ScreenQuadBatch::RemoveQuad(ScreenQuad* quad) {
    auto it = std::find(quads_.begin(), quads_.end(), quad);
    if (it == quads_.end())
        return;
    quads_.erase(it);
    quad->batch = nullptr;
}

void ScreenQuadBatch::Draw(const StreamMap* streamMap) {
    Apply();
    // The batch's pass stays applied even when nothing is drawn. A zero capacity must stop here,
    // as the run loop below would never advance.
    if (quads_.empty() || capacity_ == 0)
        return;
    ScreenQuadResources& resources = ScreenQuadResources::Current();
    if (!renderable_)
        renderable_ = CreateQuadRenderable(RequireCurrentDevice(kModule), capacity_, 1);
    if (!streamMap)
        streamMap = &resources.streamMap();
    resources.camera().ApplyView();
    resources.camera().ApplyProjection();
    Matrix4 world = Matrix4::identity();
    if (turnToCameraPlane) {
        // (x, y, 0) to (x, 0.5, y - 0.5): x and y on the camera's right and up axes, at its
        // own depth.
        std::fill(std::begin(world.m), std::end(world.m), 0.0f);
        // Vectors are rows: m[6] carries y into z, m[9] carries z into y, and m[13] and m[14]
        // translate. Corner (0, 0) lands at (0, 0.5, -0.5) and (1, 1) at (1, 0.5, 0.5).
        world.m[0] = 1.0f;
        world.m[6] = 1.0f;
        world.m[9] = 1.0f;
        world.m[13] = 0.5f;
        world.m[14] = -0.5f;
        world.m[15] = 1.0f;
    }
    RequireCurrentDevice(kModule).SetWorldMatrix(world, 0);

    // Sorting a copy keeps quads_ in the order of adding, which breaks ties in the stable sort.
    sorted_.assign(quads_.begin(), quads_.end());
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const ScreenQuad* a, const ScreenQuad* b) {
        return orderKey(a) < orderKey(b);
    });
    size_t first = 0;
    while (first < sorted_.size()) {
        Pass* pass = sorted_[first]->pass;
        uint32_t count = 0;
        // Each run starts again at slot 0, so it must be built and drawn before the next is
        // written. Five quads of one pass with a capacity of 2 take draws of 2, 2 and 1.
        while (first + count < sorted_.size() && count < capacity_ &&
               sorted_[first + count]->pass == pass) {
            WriteQuadVertices(*renderable_, count, *sorted_[first + count]);
            ++count;
        }
        renderable_->Build();
        // A null pass applies the batch's own again, as an earlier run may have applied another.
        if (pass)
            pass->Apply();
        else
            Apply();
        renderable_->Draw(streamMap, static_cast<int32_t>(count * 2));
        first += count;
    }
}

} // namespace KAZ
