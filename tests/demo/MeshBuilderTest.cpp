// Copyright the project authors, licensed as the rest of this repository.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "demo/generator/MeshBuilder.h"
#include "demo/generator/SceneBuilder.h"
#include "graphics/Camera.h"
#include "scene/SceneTestSupport.h"

namespace KAZ::demo {
namespace {

V3 positionOf(const SceneFileData::Vertex& v) {
    return {v.position[0], v.position[1], v.position[2]};
}
V3 normalOf(const SceneFileData::Vertex& v) {
    return {v.normal[0], v.normal[1], v.normal[2]};
}

struct Shape {
    std::string name;
    std::function<void(MeshBuilder&)> build;
    // Where the faces should point at a vertex: +1 away from `centre`, -1 toward it.
    V3 centre;
    float outward;
};

// Every shape the scenes are built from, closed ones checked for the side they face.
const Shape kShapes[] = {
    {"plane",
     [](MeshBuilder& b) {
         b.plane({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 4, 2, 1, 1, 3, 2);
     },
     {0, 0, -1},
     1},
    {"box",
     [](MeshBuilder& b) {
         b.box({1, 2, 3}, {2, 1, 3}, 1);
     },
     {1, 2, 3},
     1},
    {"room",
     [](MeshBuilder& b) {
         b.box({1, 2, 3}, {2, 1, 3}, 1, true);
     },
     {1, 2, 3},
     -1},
    {"cylinder",
     [](MeshBuilder& b) {
         b.cylinder({0, -1, 0}, 2, 2, 12, 1, 1, false, true);
     },
     {0, 0, 0},
     1},
    {"hollow cylinder",
     [](MeshBuilder& b) {
         b.cylinder({0, -1, 0}, 2, 2, 12, 1, 1, true);
     },
     {0, 0, 0},
     -1},
    {"torus",
     [](MeshBuilder& b) {
         b.torus({0, 0, 0}, 5, 1, 24, 8, 1, 1);
     },
     {0, 0, 0},
     0},
    {"sphere",
     [](MeshBuilder& b) {
         b.sphere({0, 0, 0}, 3, 16, 1, 1);
     },
     {0, 0, 0},
     1},
    {"tube",
     [](MeshBuilder& b) {
         b.tube([](float t) { return torusKnotPoint(2, 3, 10, 4, t); }, [](float) { return 1.0f; },
                64, 8, 4, 1, true);
     },
     {0, 0, 0},
     0},
};

// The player culls triangles that run counter-clockwise on screen: seen from the side its
// normals point to, every triangle must run clockwise, i.e. its geometric normal (b-a)x(c-a)
// points away from the viewer.
TEST(MeshBuilderTest, TrianglesRunClockwiseSeenFromTheSideTheirNormalsPointTo) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        MeshBuilder b;
        shape.build(b);
        const SceneFileData::SubMesh sub = b.build();
        ASSERT_GT(sub.indices.size(), 0u);
        ASSERT_EQ(sub.indices.size() % 3, 0u);
        for (uint32_t index : sub.indices)
            ASSERT_LT(index, sub.vertices.size());
        for (size_t t = 0; t < sub.indices.size(); t += 3) {
            const auto& a = sub.vertices[sub.indices[t]];
            const auto& v1 = sub.vertices[sub.indices[t + 1]];
            const auto& v2 = sub.vertices[sub.indices[t + 2]];
            const V3 geometric =
                cross(positionOf(v1) - positionOf(a), positionOf(v2) - positionOf(a));
            if (length(geometric) < 1e-6f)
                continue;
            ASSERT_LT(dot(geometric, normalOf(a) + normalOf(v1) + normalOf(v2)), 0.0f)
                << "triangle " << t / 3;
        }
        if (shape.outward != 0.0f) {
            for (const auto& v : sub.vertices)
                ASSERT_GT(shape.outward * dot(normalOf(v), positionOf(v) - shape.centre), -1e-4f);
        }
    }
}

// Tangents: unit length, at right angles to the normal, along growing u, and w the side on
// which v grows (the normal maps put "up the picture" in green).
TEST(MeshBuilderTest, TangentsFollowTheTextureCoordinates) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        MeshBuilder b;
        shape.build(b);
        const SceneFileData::SubMesh sub = b.build();
        for (size_t t = 0; t < sub.indices.size(); t += 3) {
            const auto& a = sub.vertices[sub.indices[t]];
            const auto& v1 = sub.vertices[sub.indices[t + 1]];
            const auto& v2 = sub.vertices[sub.indices[t + 2]];
            const V3 e1 = positionOf(v1) - positionOf(a), e2 = positionOf(v2) - positionOf(a);
            const float du1 = v1.uv[0] - a.uv[0], dv1 = v1.uv[1] - a.uv[1];
            const float du2 = v2.uv[0] - a.uv[0], dv2 = v2.uv[1] - a.uv[1];
            const float det = du1 * dv2 - du2 * dv1;
            if (std::fabs(det) < 1e-9f || length(cross(e1, e2)) < 1e-6f)
                continue;
            const V3 alongU = (e1 * dv2 - e2 * dv1) * (1.0f / det);
            const V3 alongV = (e2 * du1 - e1 * du2) * (1.0f / det);
            const V3 tangent{a.tangent[0], a.tangent[1], a.tangent[2]};
            const V3 n = normalOf(a);
            ASSERT_NEAR(length(tangent), 1.0f, 1e-4f);
            ASSERT_NEAR(dot(tangent, n), 0.0f, 1e-4f);
            ASSERT_GT(dot(tangent, alongU), 0.0f) << "triangle " << t / 3;
            ASSERT_GT(a.tangent[3] * dot(cross(n, tangent), alongV), 0.0f) << "triangle " << t / 3;
        }
    }
}

TEST(MeshBuilderTest, PlaneMapsTheTopOfThePictureToItsTop) {
    MeshBuilder b(7);
    b.plane({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 2, 2, 1, 1);
    const SceneFileData::SubMesh sub = b.build();
    EXPECT_EQ(sub.materialId, 7u);
    ASSERT_EQ(sub.vertices.size(), 4u);
    for (const auto& v : sub.vertices) {
        // Facing +x; the file's v grows upward (the loader negates it, so row 0 is the top).
        EXPECT_FLOAT_EQ(v.normal[0], 1.0f);
        EXPECT_FLOAT_EQ(v.uv[1], v.position[1] > 0 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(v.uv[0], v.position[2] < 0 ? 1.0f : 0.0f);
        EXPECT_NEAR(v.tangent[2], -1.0f, 1e-6f);
        EXPECT_EQ(v.tangent[3], 1.0f);
    }
}

// Split into sections, a mesh keeps every triangle once, with the same corners (position,
// normal, texture coordinate and tangent), each in the section its centroid lies in.
TEST(MeshBuilderTest, SplitSharesTheTrianglesOutBySectionUnchanged) {
    MeshBuilder b(3);
    // 8 x 1 quads along z from -8 to 8, and a box at z = 5.
    b.plane({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 16, 2, 4, 1, 8, 1);
    b.box({0, 0, 5}, {1, 1, 0.5f}, 1);
    // Cuts on quad edges; the section beyond 20 stays empty and is left out.
    const std::vector<MeshBuilder> parts = b.split(2, {-4, 0, 20});
    ASSERT_EQ(parts.size(), 3u);
    const size_t expectedTriangles[] = {4, 4, 8 + 12};
    const float lowest[] = {-8, -4, 0}, highest[] = {-4, 0, 8};

    using Corner = std::vector<float>;
    auto corner = [](const SceneFileData::Vertex& v) {
        return Corner{v.position[0], v.position[1], v.position[2], v.normal[0],
                      v.normal[1],   v.normal[2],   v.uv[0],       v.uv[1],
                      v.tangent[0],  v.tangent[1],  v.tangent[2],  v.tangent[3]};
    };
    auto triangles = [&](const SceneFileData::SubMesh& mesh) {
        std::multiset<std::vector<Corner>> all;
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
            all.insert({corner(mesh.vertices[mesh.indices[t]]),
                        corner(mesh.vertices[mesh.indices[t + 1]]),
                        corner(mesh.vertices[mesh.indices[t + 2]])});
        return all;
    };
    std::multiset<std::vector<Corner>> after;
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        const SceneFileData::SubMesh part = parts[i].build();
        EXPECT_EQ(part.materialId, 3u);
        EXPECT_EQ(part.indices.size(), expectedTriangles[i] * 3);
        for (size_t t = 0; t < part.indices.size(); t += 3) {
            float centre = 0.0f;
            for (size_t k = 0; k < 3; ++k)
                centre += part.vertices[part.indices[t + k]].position[2] / 3.0f;
            EXPECT_GE(centre, lowest[i]);
            EXPECT_LT(centre, highest[i]);
        }
        // Only the vertices its triangles use.
        const std::set<uint32_t> used(part.indices.begin(), part.indices.end());
        EXPECT_EQ(used.size(), part.vertices.size());
        after.merge(triangles(part));
    }
    EXPECT_EQ(triangles(b.build()), after);
}

// A camera stored by the builder, loaded and applied by the engine, sees its target in the
// middle of the picture, its up direction toward the top and its right toward the right.
TEST(SceneBuilderCameraTest, EngineCameraLooksWhereTheBuilderAimedIt) {
    const CameraPose poses[] = {
        {{0, 80, 0}, {0, 70, -100}, {0, 1, 0}, 60},
        {{300, 150, 200}, {0, 150, 0}, {0, 1, 0}, 50},
        {{-20, 500, 10}, {0, 0, 0}, {0, 0, -1}, 70},
        {{5, 5, 5}, {5, 5, 50}, {0.3f, 1, 0}, 45},
    };
    for (const CameraPose& pose : poses) {
        SCOPED_TRACE(testing::Message()
                     << "eye " << pose.eye.x << " " << pose.eye.y << " " << pose.eye.z);
        SceneBuilder builder(0.0f);
        builder.camera("c", [&](float) { return pose; });
        test::TempFolder folder;
        test::TestHost host(folder.prefix());
        auto scene = test::loadScene(host, folder, builder.data(), "c.f3d");
        scene->applyCamera(&host, "c", 0.0f, false);
        Camera& camera = *host.getCamera();
        const Matrix4 viewProjection = camera.ComputeViewProjection();
        auto project = [&](const V3& p, float out[4]) {
            const float in[4] = {p.x, p.y, p.z, 1.0f};
            viewProjection.transform(in, out);
        };
        const V3 forward = normalized(pose.target - pose.eye);
        const V3 right = normalized(cross(forward, pose.up));
        const V3 up = cross(right, forward);
        float centre[4], above[4], toRight[4];
        project(pose.target, centre);
        project(pose.target + up * 10.0f, above);
        project(pose.target + right * 10.0f, toRight);
        ASSERT_GT(centre[3], 0.0f);
        EXPECT_NEAR(centre[0] / centre[3], 0.0f, 1e-3f);
        EXPECT_NEAR(centre[1] / centre[3], 0.0f, 1e-3f);
        EXPECT_GT(centre[2] / centre[3], 0.0f);
        EXPECT_LT(centre[2] / centre[3], 1.0f);
        EXPECT_GT(above[1] / above[3], 0.01f);
        EXPECT_NEAR(above[0] / above[3], 0.0f, 1e-3f);
        EXPECT_GT(toRight[0] / toRight[3], 0.01f);
        EXPECT_NEAR(toRight[1] / toRight[3], 0.0f, 1e-3f);
        EXPECT_NEAR(camera.GetFieldOfView(), pose.fieldOfView, 1e-3f);
    }
}

TEST(SceneBuilderCameraTest, UpAlongTheViewDirectionIsAnError) {
    const CameraPose pose{{0, 0, 0}, {0, 10, 0}, {0, 1, 0}, 60};
    EXPECT_THROW(storedCameraRotation(pose), Exception);
}

// Rotations that turn by more than half a turn between keys would be interpolated the long
// way round by the player; the builder keeps neighbouring keys in one hemisphere.
TEST(SceneBuilderTest, SpinningPlacementKeysStayInOneHemisphere) {
    SceneBuilder builder(4.0f);
    const uint32_t track = builder.animatedPlacement([](float t) {
        Pose p;
        p.rotation = axisAngle({0, 1, 0}, t * 3.0f);
        return p;
    });
    const auto& values = builder.data().tracks[track].values;
    ASSERT_EQ(builder.data().tracks[track].keyCount, 41);
    for (size_t k = 1; k < 41; ++k) {
        const float* a = &values[15 * (k - 1) + 3];
        const float* b = &values[15 * k + 3];
        EXPECT_GT(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3], 0.0f) << "key " << k;
    }
    // Key times are the loader's: running float sums of 0.1.
    float t = 0.0f;
    for (float time : builder.keyTimes()) {
        EXPECT_EQ(time, t);
        t += 0.1f;
    }
}

} // namespace
} // namespace KAZ::demo
