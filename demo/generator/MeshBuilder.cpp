// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/MeshBuilder.h"

#include <algorithm>
#include <cmath>

namespace KAZ::demo {

namespace {

// Generates indexed triangle geometry for basic shapes, shares it out along an axis and finishes
// it with tangents. Each shape appends its vertices to the builder's common list, remembers the
// index of its first one and joins them through quad or triangle, so several shapes can share one
// builder. Winding is settled in triangle from the vertex normals, which leaves the shapes free to
// list corners in either direction. Tangents are worked out only in build, from the positions,
// normals and texture coordinates gathered by then.
V3 position(const SceneFileData::Vertex& v) {
    return {v.position[0], v.position[1], v.position[2]};
}
V3 normal(const SceneFileData::Vertex& v) {
    return {v.normal[0], v.normal[1], v.normal[2]};
}

// Any unit vector at right angles to n.
V3 perpendicular(const V3& n) {
    // The helper axis must not run nearly parallel to n, or the cross product shrinks toward zero.
    // For n = (1, 0, 0) the Y axis is taken, giving (0, 0, -1).
    const V3 other = std::fabs(n.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
    return normalized(cross(other, n));
}

} // namespace

// Appends without looking for duplicates and returns the new index. The normal may have any
// non-zero length, as it is normalised here.
uint32_t MeshBuilder::vertex(const V3& p, const V3& n, float u, float v) {
    SceneFileData::Vertex vertex;
    const V3 unit = normalized(n);
    vertex.position[0] = p.x;
    vertex.position[1] = p.y;
    vertex.position[2] = p.z;
    vertex.normal[0] = unit.x;
    vertex.normal[1] = unit.y;
    vertex.normal[2] = unit.z;
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    vertices_.push_back(vertex);
    return static_cast<uint32_t>(vertices_.size() - 1);
}

// The three indices must already exist, since positions and normals are read back from the list.
// With corners (0,0,0), (1,0,0), (0,1,0) and normals along +Z, the cross product is +Z, so the
// order stored is a, c, b.
void MeshBuilder::triangle(uint32_t a, uint32_t b, uint32_t c) {
    const V3 pa = position(vertices_[a]), pb = position(vertices_[b]), pc = position(vertices_[c]);
    const V3 facing = normal(vertices_[a]) + normal(vertices_[b]) + normal(vertices_[c]);
    // Counter-clockwise seen from the front would make the geometric normal agree with the
    // vertex normals; those triangles are turned round.
    if (dot(cross(pb - pa, pc - pa), facing) > 0.0f)
        std::swap(b, c);
    indices_.insert(indices_.end(), {a, b, c});
}

// Splits along the diagonal from a to c; each half has its winding checked separately.
void MeshBuilder::quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    triangle(a, b, c);
    triangle(a, c, d);
}

void MeshBuilder::plane(const V3& centre, const V3& right, const V3& up, float width, float height,
                        float uRepeat, float vRepeat, int segmentsU, int segmentsV) {
    // The two directions are normalised but not made perpendicular, so the caller has to pass them
    // at right angles to get a rectangle.
    const V3 r = normalized(right), u = normalized(up);
    const V3 n = cross(r, u);
    // Earlier shapes may already occupy the list, so all indices below are offset by this.
    const uint32_t first = static_cast<uint32_t>(vertices_.size());
    for (int j = 0; j <= segmentsV; ++j) {
        for (int i = 0; i <= segmentsU; ++i) {
            const float fu = float(i) / float(segmentsU), fv = float(j) / float(segmentsV);
            const V3 p = centre + r * ((fu - 0.5f) * width) + u * ((fv - 0.5f) * height);
            vertex(p, n, fu * uRepeat, fv * vRepeat);
        }
    }
    // A grid of n segments has n + 1 vertices per row. With segmentsU = 2 the cell i = 1, j = 1
    // starts at first + 4 and uses offsets 4, 5, 8 and 7.
    const uint32_t row = static_cast<uint32_t>(segmentsU + 1);
    for (int j = 0; j < segmentsV; ++j) {
        for (int i = 0; i < segmentsU; ++i) {
            const uint32_t k = first + uint32_t(j) * row + uint32_t(i);
            quad(k, k + 1, k + row + 1, k + row);
        }
    }
}

void MeshBuilder::box(const V3& c, const V3& h, float texelSize, bool inward) {
    // In each entry the normal equals cross(right, up), which is the facing plane computes; the
    // normal here serves only to push the face out from the centre.
    struct Face {
        V3 normal, right, up;
        float width, height, depth;
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 2 * h.z, 2 * h.y, h.x},
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 2 * h.z, 2 * h.y, h.x},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 2 * h.x, 2 * h.y, h.z},
        {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, 2 * h.x, 2 * h.y, h.z},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 2 * h.x, 2 * h.z, h.y},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 2 * h.x, 2 * h.z, h.y},
    };
    for (const Face& f : faces) {
        const V3 centre = c + f.normal * f.depth;
        // Seen from inside, the face's right-hand direction is mirrored.
        const V3 right = inward ? -f.right : f.right;
        // Negating right also reverses cross(right, up), which is what turns the normals inward.
        // Every face gets its own vertices, so edges stay sharp. A face 4 units wide with a
        // texelSize of 2 repeats the texture twice.
        plane(centre, right, f.up, f.width, f.height, f.width / texelSize, f.height / texelSize);
    }
}

void MeshBuilder::cylinder(const V3& base, float radius, float height, int segments, float uRepeat,
                           float vRepeat, bool inward, bool caps) {
    const uint32_t first = static_cast<uint32_t>(vertices_.size());
    // The last step repeats the first position with the other end of the u range. Sharing vertices
    // there would squeeze the whole texture backwards into the final strip.
    for (int i = 0; i <= segments; ++i) {
        const float a = 2.0f * kPi * float(i) / float(segments);
        const V3 out{std::cos(a), 0.0f, -std::sin(a)};
        const V3 n = inward ? -out : out;
        // Seen from inside, the direction around the wall is reversed, so u is reversed too and
        // the picture is not mirrored.
        const float u = (inward ? 1.0f - float(i) / float(segments) : float(i) / float(segments));
        vertex(base + out * radius, n, u * uRepeat, 0.0f);
        vertex(base + out * radius + V3{0, height, 0}, n, u * uRepeat, vRepeat);
    }
    for (int i = 0; i < segments; ++i) {
        // Each step added a bottom vertex and then a top one, so bottoms sit at even offsets and
        // tops at odd ones.
        const uint32_t k = first + 2 * uint32_t(i);
        quad(k, k + 2, k + 3, k + 1);
    }
    if (!caps)
        return;
    for (int side = 0; side < 2; ++side) {
        const V3 n{0.0f, side == 0 ? -1.0f : 1.0f, 0.0f};
        const V3 centre = base + V3{0, side == 0 ? 0.0f : height, 0};
        // Caps get vertices of their own because the rim needs a flat normal here and a radial one
        // on the side.
        const uint32_t middle = vertex(centre, n, 0.5f, 0.5f);
        const uint32_t ring = static_cast<uint32_t>(vertices_.size());
        for (int i = 0; i <= segments; ++i) {
            const float a = 2.0f * kPi * float(i) / float(segments);
            vertex(centre + V3{std::cos(a), 0.0f, -std::sin(a)} * radius, n,
                   0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
        }
        // Both fans list their corners in the same order; triangle turns over whichever one faces
        // the wrong way.
        for (int i = 0; i < segments; ++i)
            triangle(middle, ring + uint32_t(i), ring + uint32_t(i) + 1);
    }
}

void MeshBuilder::tube(const std::function<V3(float)>& curve,
                       const std::function<float(float)>& radius, int along, int around,
                       float uRepeat, float vRepeat, bool closed, bool inward) {
    // Frames are carried along the curve (parallel transport) so the section does not twist
    // suddenly; on a closed curve the remaining twist is spread over its length.
    std::vector<V3> points(size_t(along) + 1), tangents(size_t(along) + 1);
    for (int i = 0; i <= along; ++i)
        points[size_t(i)] = curve(float(i) / float(along));
    for (int i = 0; i <= along; ++i) {
        const float t = float(i) / float(along);
        const float d = 0.5f / float(along);
        // The tangent is a difference across half a step to either side. A closed curve is
        // therefore called slightly below 0 and above 1 and must carry on periodically there; an
        // open one is clamped and uses a one-sided difference at its ends.
        const float t0 = closed ? t - d : std::max(0.0f, t - d);
        const float t1 = closed ? t + d : std::min(1.0f, t + d);
        tangents[size_t(i)] = normalized(curve(t1) - curve(t0));
    }
    std::vector<V3> normals(size_t(along) + 1);
    normals[0] = perpendicular(tangents[0]);
    for (int i = 1; i <= along; ++i) {
        const V3 t = tangents[size_t(i)];
        const V3 previous = normals[size_t(i) - 1];
        // Removing the part along the new tangent carries the previous normal over with as little
        // turning as possible. Each normal depends on the one before, so the order matters.
        normals[size_t(i)] = normalized(previous - t * dot(previous, t));
    }
    float twist = 0.0f;
    if (closed) {
        const V3 end = normals[size_t(along)], start = normals[0];
        const V3 binormal = cross(tangents[0], start);
        // This is the signed angle about the tangent from the first normal to the last, which
        // describe the same place on a closed curve.
        twist = std::atan2(dot(end, binormal), dot(end, start));
    }
    const uint32_t first = static_cast<uint32_t>(vertices_.size());
    for (int i = 0; i <= along; ++i) {
        const float t = float(i) / float(along);
        const V3 tan = tangents[size_t(i)];
        V3 n = normals[size_t(i)];
        V3 b = cross(tan, n);
        // The correction grows evenly from 0 to the full -twist, so the last ring lines up with
        // the first. With a twist of 0.6 the middle ring turns by -0.3. Open curves have a twist
        // of 0 and keep their frames.
        const float correction = -twist * t;
        const V3 n2 = n * std::cos(correction) + b * std::sin(correction);
        b = cross(tan, n2);
        n = n2;
        const float r = radius(t);
        for (int j = 0; j <= around; ++j) {
            const float a = 2.0f * kPi * float(j) / float(around);
            // With n and b perpendicular unit vectors, this is a unit direction and can serve as
            // the normal.
            const V3 out = n * std::cos(a) + b * std::sin(a);
            vertex(points[size_t(i)] + out * r, inward ? -out : out, t * uRepeat,
                   float(j) / float(around) * vRepeat);
        }
    }
    const uint32_t row = static_cast<uint32_t>(around + 1);
    for (int i = 0; i < along; ++i) {
        for (int j = 0; j < around; ++j) {
            const uint32_t k = first + uint32_t(i) * row + uint32_t(j);
            quad(k, k + row, k + row + 1, k + 1);
        }
    }
}

void MeshBuilder::torus(const V3& centre, float ringRadius, float tubeRadius, int segmentsRing,
                        int segmentsTube, float uRepeat, float vRepeat) {
    const uint32_t first = static_cast<uint32_t>(vertices_.size());
    for (int i = 0; i <= segmentsRing; ++i) {
        const float a = 2.0f * kPi * float(i) / float(segmentsRing);
        const V3 radial{std::cos(a), 0.0f, -std::sin(a)};
        for (int j = 0; j <= segmentsTube; ++j) {
            const float b = 2.0f * kPi * float(j) / float(segmentsTube);
            // The angle b starts at the outer rim and rises toward +Y, so the section lies in the
            // plane of the radial direction and the Y axis.
            const V3 out = radial * std::cos(b) + V3{0, 1, 0} * std::sin(b);
            vertex(centre + radial * ringRadius + out * tubeRadius, out,
                   float(i) / float(segmentsRing) * uRepeat,
                   float(j) / float(segmentsTube) * vRepeat);
        }
    }
    const uint32_t row = static_cast<uint32_t>(segmentsTube + 1);
    for (int i = 0; i < segmentsRing; ++i) {
        for (int j = 0; j < segmentsTube; ++j) {
            const uint32_t k = first + uint32_t(i) * row + uint32_t(j);
            quad(k, k + row, k + row + 1, k + 1);
        }
    }
}

void MeshBuilder::sphere(const V3& centre, float radius, int segments, float uRepeat,
                         float vRepeat) {
    // Fewer than two rings would leave only the poles, with no surface between them.
    const int rings = std::max(2, segments / 2);
    const uint32_t first = static_cast<uint32_t>(vertices_.size());
    for (int j = 0; j <= rings; ++j) {
        const float polar = kPi * float(j) / float(rings);
        for (int i = 0; i <= segments; ++i) {
            const float a = 2.0f * kPi * float(i) / float(segments);
            // The polar angle starts at the bottom pole (y = -1), which makes v grow upward.
            const V3 out{std::sin(polar) * std::cos(a), -std::cos(polar),
                         -std::sin(polar) * std::sin(a)};
            vertex(centre + out * radius, out, float(i) / float(segments) * uRepeat,
                   float(j) / float(rings) * vRepeat);
        }
    }
    const uint32_t row = static_cast<uint32_t>(segments + 1);
    // The first and last rings give one triangle per segment and the others two: 8 segments make 4
    // rings and 48 triangles.
    for (int j = 0; j < rings; ++j) {
        for (int i = 0; i < segments; ++i) {
            const uint32_t k = first + uint32_t(j) * row + uint32_t(i);
            // The poles' degenerate halves are left out.
            if (j > 0)
                triangle(k, k + 1, k + row + 1);
            if (j < rings - 1)
                triangle(k, k + row + 1, k + row);
        }
    }
}

std::vector<MeshBuilder> MeshBuilder::split(int axis, const std::vector<float>& cuts) const {
    std::vector<MeshBuilder> sections(cuts.size() + 1, MeshBuilder(materialId_));
    // Per section, each vertex's index there (or none yet).
    std::vector<std::vector<uint32_t>> remap(sections.size());
    constexpr uint32_t kNone = ~0u;
    for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
        float centre = 0.0f;
        for (size_t k = 0; k < 3; ++k)
            centre += vertices_[indices_[t + k]].position[axis] / 3.0f;
        // The search finds the first cut greater than the centroid, so a value equal to a cut goes
        // to the section after it. With cuts 0 and 10, -1 gives section 0, 0 gives 1 and 10 gives
        // 2.
        const auto section =
            static_cast<size_t>(std::upper_bound(cuts.begin(), cuts.end(), centre) - cuts.begin());
        MeshBuilder& to = sections[section];
        std::vector<uint32_t>& map = remap[section];
        // The table is filled only when a section receives its first triangle, so empty sections
        // cost no full-size map.
        if (map.empty())
            map.assign(vertices_.size(), kNone);
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t from = indices_[t + k];
            // A vertex used on both sides of a cut is copied into each section with its normal
            // unchanged, so shading still matches across the cut.
            if (map[from] == kNone) {
                map[from] = static_cast<uint32_t>(to.vertices_.size());
                to.vertices_.push_back(vertices_[from]);
            }
            to.indices_.push_back(map[from]);
        }
    }
    // Removal closes the gaps, so a position in the result need not equal the section's number.
    std::erase_if(sections, [](const MeshBuilder& s) { return s.indices_.empty(); });
    return sections;
}

// Works on a copy and leaves the builder unchanged, so it can be called again after more geometry
// is added.
SceneFileData::SubMesh MeshBuilder::build() const {
    SceneFileData::SubMesh sub;
    sub.materialId = materialId_;
    sub.vertices = vertices_;
    sub.indices = indices_;
    std::vector<V3> tan(vertices_.size()), bit(vertices_.size());
    for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
        const uint32_t i[3] = {indices_[t], indices_[t + 1], indices_[t + 2]};
        const auto& a = vertices_[i[0]];
        const auto& b = vertices_[i[1]];
        const auto& c = vertices_[i[2]];
        const V3 e1 = position(b) - position(a), e2 = position(c) - position(a);
        const float du1 = b.uv[0] - a.uv[0], dv1 = b.uv[1] - a.uv[1];
        const float du2 = c.uv[0] - a.uv[0], dv2 = c.uv[1] - a.uv[1];
        // This is twice the signed area of the triangle in texture space. Near zero the texture
        // directions cannot be solved for, so the triangle adds nothing to its corners.
        const float det = du1 * dv2 - du2 * dv1;
        if (std::fabs(det) < 1e-12f)
            continue;
        const float r = 1.0f / det;
        // Solves for the movement in space per unit of u and of v. Edges (1,0,0) and (0,1,0) with
        // uv steps (2,0) and (0,2) give det = 4 and sdir = (0.5, 0, 0).
        const V3 sdir = (e1 * dv2 - e2 * dv1) * r;
        const V3 tdir = (e2 * du1 - e1 * du2) * r;
        for (uint32_t k : i) {
            tan[k] += sdir;
            bit[k] += tdir;
        }
    }
    for (size_t k = 0; k < sub.vertices.size(); ++k) {
        auto& v = sub.vertices[k];
        const V3 n = normal(v);
        // The summed direction is made perpendicular to the normal. If nothing usable remains, as
        // for a vertex whose triangles were all skipped, an arbitrary perpendicular stands in so
        // that the tangent is still a unit vector.
        V3 t = tan[k] - n * dot(n, tan[k]);
        t = length(t) > 1e-8f ? normalized(t) : perpendicular(n);
        // Mirrored texture coordinates make the summed bitangent oppose cross(n, t), giving -1; a
        // zero sum gives +1.
        const float w = dot(cross(n, t), bit[k]) < 0.0f ? -1.0f : 1.0f;
        v.tangent[0] = t.x;
        v.tangent[1] = t.y;
        v.tangent[2] = t.z;
        v.tangent[3] = w;
    }
    return sub;
}

// The point goes p times about the Y axis while circling the tube q times. Whole numbers make t =
// 0 and t = 1 meet and keep the curve periodic outside that range, as a closed tube needs.
V3 torusKnotPoint(int p, int q, float ringRadius, float tubeRadius, float t) {
    const float a = 2.0f * kPi * t;
    const float r = ringRadius + tubeRadius * std::cos(float(q) * a);
    return {r * std::cos(float(p) * a), tubeRadius * std::sin(float(q) * a),
            -r * std::sin(float(p) * a)};
}

} // namespace KAZ::demo
