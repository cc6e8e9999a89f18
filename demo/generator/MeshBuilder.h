// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "demo/generator/VecMath.h"
#include "tools/SceneFileData.h"

namespace KAZ::demo {

// Builds one sub-mesh of a scene file. Triangles face the way their vertex normals point: the
// player culls counter-clockwise faces as seen on screen, so every triangle is stored clockwise
// as seen from the side its normals point to. Texture v grows upward on a surface (the loader
// negates v, which puts the top row of an image at the top of the surface); tangents point
// along growing u with the sign of the bitangent (along growing v) in w.
class MeshBuilder {
public:
    explicit MeshBuilder(uint32_t materialId = 0) : materialId_(materialId) {}

    uint32_t vertex(const V3& position, const V3& normal, float u, float v);
    // Stores the triangle, reordered to face along the average of its vertex normals.
    void triangle(uint32_t a, uint32_t b, uint32_t c);
    // a, b, c, d in order around the quad (either direction).
    void quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

    // A grid over the rectangle centred at `centre`, facing cross(right, up), `width` along
    // `right` and `height` along `up`; the texture repeats uRepeat by vRepeat times.
    void plane(const V3& centre, const V3& right, const V3& up, float width, float height,
               float uRepeat, float vRepeat, int segmentsU = 1, int segmentsV = 1);
    // An axis-aligned box; faces point outward, or inward for a room. The texture repeats
    // once every `texelSize` units on every face.
    void box(const V3& centre, const V3& halfSize, float texelSize, bool inward = false);
    // Upright cylinder from `base` up by `height` (side only, or with caps).
    void cylinder(const V3& base, float radius, float height, int segments, float uRepeat,
                  float vRepeat, bool inward = false, bool caps = false);
    // A tube of circular section around a closed or open curve. `curve` maps t in [0, 1] to a
    // point; the section's radius may vary with t. u runs along the curve, v around it.
    void tube(const std::function<V3(float)>& curve, const std::function<float(float)>& radius,
              int segmentsAlong, int segmentsAround, float uRepeat, float vRepeat, bool closed,
              bool inward = false);
    // A torus about the local Y axis, ring radius R and tube radius r.
    void torus(const V3& centre, float ringRadius, float tubeRadius, int segmentsRing,
               int segmentsTube, float uRepeat, float vRepeat);
    void sphere(const V3& centre, float radius, int segments, float uRepeat, float vRepeat);

    // The triangles shared out among sections along `axis` (0 x, 1 y, 2 z) by where their
    // centroids lie: section i holds those below cuts[i] (ascending) and not below cuts[i - 1],
    // the last section those from the last cut on. A section keeps the vertices its triangles
    // use; empty sections are left out.
    std::vector<MeshBuilder> split(int axis, const std::vector<float>& cuts) const;

    size_t vertexCount() const { return vertices_.size(); }
    size_t triangleCount() const { return indices_.size() / 3; }

    // The finished sub-mesh with tangents computed from the texture coordinates.
    SceneFileData::SubMesh build() const;

private:
    uint32_t materialId_;
    std::vector<SceneFileData::Vertex> vertices_;
    std::vector<uint32_t> indices_;
};

// The points of a (p, q) torus knot on a torus of ring radius R and tube radius r, t in [0, 1].
V3 torusKnotPoint(int p, int q, float ringRadius, float tubeRadius, float t);

} // namespace KAZ::demo
