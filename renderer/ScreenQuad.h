#pragma once

#include "graphics/Pass.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

class Camera;
class Device;
class Renderable;
class StreamMap;
class ScreenQuadBatch;

// A rectangle in screen space with texture coordinates and a colour, drawn through the 2D
// camera (x right, y up, the screen from 0 to 1 on both axes) or, with a quad vertex program
// bound, taken as clip-space corners. Owned by whoever draws it.
struct ScreenQuad {
    ScreenQuad() = default;
    // Leaves the batch it is in.
    ~ScreenQuad();
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;

    // Draws this quad at once with the 2D camera; binds no programs and applies no pass.
    void Draw();
    // Covers the whole target in clip space (for a quad vertex program), its texture coordinates
    // running 0 ... 1 left to right and top to bottom, moved on by `shiftS` and `shiftT`.
    void CoverTarget(float shiftS = 0.0f, float shiftT = 0.0f);

    ScreenQuadBatch* batch = nullptr;
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float s0 = 0.0f;
    float t0 = 0.0f;
    float s1 = 1.0f;
    float t1 = 1.0f;
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
    float alpha = 1.0f;
    int32_t sortKey = 0;
    // Drawing state of the quad; none draws it with the batch's own pass.
    Pass* pass = nullptr;
};

// Writes a quad's four vertices (position, colour, texture coordinate) at quad slot `slot`
// of a renderable laid out as the quad batches lay theirs out.
void WriteQuadVertices(Renderable& renderable, uint32_t slot, const ScreenQuad& quad);

// Quads drawn together, sorted by their key and grouped into runs of one pass.
class ScreenQuadBatch : public Pass {
public:
    explicit ScreenQuadBatch(uint32_t capacity);
    ~ScreenQuadBatch() override;

    // Takes the quad out of the batch it was in and lists it here.
    void AddQuad(ScreenQuad* quad);
    // Takes the quad out of this batch; a quad that is not listed is ignored.
    void RemoveQuad(ScreenQuad* quad);
    // Applies the batch's pass, then draws the quads sorted by (sort key, pass) in runs of one
    // pass of at most `capacity` quads; a null map draws with the 2D quad layout's own.
    void Draw(const StreamMap* streamMap);

    uint32_t GetCapacity() const { return capacity_; }

    // For drawing without a quad vertex program (the fixed-function path). The 2D camera looks
    // along -y with z up, so quads at z = 0 would be seen edge-on; with this set, the batch's
    // world matrix turns the quad plane into the camera's view plane instead of leaving it at
    // identity, and a quad from (0, 0) to (1, 1) covers the screen, y up.
    bool turnToCameraPlane = false;
    const std::vector<ScreenQuad*>& GetQuads() const { return quads_; }

private:
    uint32_t capacity_;
    std::unique_ptr<Renderable> renderable_;
    std::vector<ScreenQuad*> quads_;
    std::vector<ScreenQuad*> sorted_;
};

// The shared pieces of the 2D quad drawers: the orthographic camera, the vertex layout
// (position, colour, texture coordinate) and the single-quad renderable of ScreenQuad::Draw.
// The renderer owns one set, current while it is the newest living one, so that the device
// objects go before the device does.
class ScreenQuadResources {
public:
    explicit ScreenQuadResources(Device& device);
    ~ScreenQuadResources();
    ScreenQuadResources(const ScreenQuadResources&) = delete;
    ScreenQuadResources& operator=(const ScreenQuadResources&) = delete;

    // The set of the newest living renderer; throws when there is none.
    static ScreenQuadResources& Current();

    Camera& camera() { return *camera_; }
    const StreamMap& streamMap() const { return *streamMap_; }
    Renderable& singleQuad() { return *singleQuad_; }

private:
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<StreamMap> streamMap_;
    std::unique_ptr<Renderable> singleQuad_;
};

// A renderable of `capacity` quads (4 vertices and 6 indices each) in the quad layout.
std::unique_ptr<Renderable> CreateQuadRenderable(Device& device, uint32_t capacity, int dynamic);

} // namespace KAZ
