/*
 * Builds small scenes in memory, saves and loads them through the test helpers, then checks what
 * the animators and the camera make of them. Tracks, materials and meshes are named by position in
 * the scene data, so the order of the push_back calls decides what each object, light or camera
 * record refers to. An animator takes its first values when created and moves on through update,
 * which advances its time and samples the tracks again. Keys lie 0.1 s apart, which fixes the
 * expected blends.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SceneTestSupport.h"
#include "anim/KeyframeTrack.h"
#include "core/Exception.h"
#include "scene/NodeAnimator.h"

namespace KAZ {
namespace {

using test::TempFolder;
using test::TestHost;
using test::transformKey;
using test::triangle;

// The folder must be declared before the host, because members are initialised in declaration
// order and the host takes the folder's prefix.
struct AnimationTest : ::testing::Test {
    TempFolder folder;
    TestHost host{folder.prefix()};
};

TEST_F(AnimationTest, MultiMaterialPicksSubEntryByMaterialIdModuloCount) {
    SceneFileData data;
    // The sub-mesh ids 0, 1, 2 and 5, taken modulo the two sub-entries {4, 7}, give slots 0, 1, 0
    // and 1, hence materials 4, 7, 4, 7. Id 5 shows that an id beyond the list wraps around.
    data.meshes.push_back({{triangle(0), triangle(1), triangle(2), triangle(5)}});
    for (int i = 0; i < 8; ++i)
        data.materials.push_back({{}, "m" + std::to_string(i), {}});
    data.materials.push_back({{4, 7}, "", {}});
    data.objects.push_back({0, 8, 0});
    data.objects.push_back({0, 2, 0});
    data.tracks.push_back(SceneFileData::Track::transforms(transformKey(1, 2, 3)));
    auto scene = test::loadScene(host, folder, data);

    auto multi = scene->createNodeAnimator(0);
    ASSERT_EQ(multi->nodes.size(), 4u);
    const int expected[4] = {4, 7, 4, 7};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(multi->nodes[i]->material, &scene->materials[expected[i]]) << i;

    auto plain = scene->createNodeAnimator(1);
    // Entry 2 is a standard material, so the sub-mesh ids play no part and all nodes share it.
    for (const auto& node : plain->nodes)
        EXPECT_EQ(node->material, &scene->materials[2]);

    const SceneNode& first = *plain->nodes[3];
    EXPECT_EQ(first.renderable, scene->meshes[0].subMeshes[3].renderable.get());
    EXPECT_EQ(first.boxMax.x, 2.0f);
    EXPECT_EQ(first.visible, 1);
    EXPECT_EQ(first.enabled, 1);
    EXPECT_TRUE(first.lights.empty());
    // No update has run yet, so creation itself must have put the track's first key into the node.
    EXPECT_EQ(first.transform.position.y, 2.0f);
    EXPECT_EQ(plain->track, scene->transformTracks[0]);
    EXPECT_EQ(plain->time, 0.0f);

    // There are two objects, so 2 is the first index past the end.
    EXPECT_THROW(scene->createNodeAnimator(2), Exception);
    EXPECT_THROW(scene->createNodeAnimator(-1), Exception);
}

TEST_F(AnimationTest, UpdatesSampleTracksAndInvertRotations) {
    SceneFileData data;
    data.meshes.push_back({{triangle(0), triangle(0)}});
    data.materials.push_back({{}, "m", {}});
    data.objects.push_back({0, 0, 0});
    std::vector<float> keys = transformKey(0, 0, 0);
    std::vector<float> second = transformKey(10, 0, 0);
    // A stored rotation of (0, 0, 0.6, 0.8) and scale 2 on the second key.
    second[5] = 0.6f;
    second[6] = 0.8f;
    second[11] = 2.0f;
    // The sign differs between the two keys so that the check below can tell which key it came
    // from.
    second[14] = -1.0f;
    keys.insert(keys.end(), second.begin(), second.end());
    data.tracks.push_back(SceneFileData::Track::transforms(keys));
    data.tracks.push_back(SceneFileData::Track::vec3s({0, 0, 0, 4, 6, 8}));
    data.tracks.push_back(SceneFileData::Track::vec3s({0.5f, 0.25f, 1, 0.5f, 0.25f, 1}));
    data.tracks.push_back(SceneFileData::Track::floats({10, 20}));
    // The numbers index the whole track list, transform track included: position 1, colour 2,
    // radius 3.
    data.lights.push_back({1, 2, 3});
    auto scene = test::loadScene(host, folder, data);

    auto nodes = scene->createNodeAnimator(0);
    nodes->update(0.25f, false);
    nodes->update(0.25f, false); // past the last key (0.1 s): clamped to it
    EXPECT_EQ(nodes->time, 0.5f);
    // Nodes hold the inverse of the stored rotation. Sampling the track directly and inverting
    // gives the same arithmetic, so exact comparison works; the negative z shows that the
    // inversion took place.
    const Transform sample = scene->transformTracks[0]->evaluate(0.5f, false);
    for (const auto& node : nodes->nodes) {
        EXPECT_EQ(node->transform.position.x, 10.0f);
        EXPECT_EQ(node->transform.rotation.z, sample.rotation.inverse().z);
        EXPECT_EQ(node->transform.rotation.w, sample.rotation.inverse().w);
        EXPECT_LT(node->transform.rotation.z, 0.0f);
        EXPECT_EQ(node->transform.scale.x, 2.0f);
        EXPECT_EQ(node->transform.sign, 1.0f); // the sign of key i1, never blended
    }

    auto light = scene->createLightAnimator(0);
    EXPECT_EQ(light->colour[3], 0.0f);
    // Setting the time by hand and updating by zero samples halfway between the keys: x is (0 + 4)
    // / 2 = 2 and the radius (10 + 20) / 2 = 15.
    light->time = 0.05f;
    light->update(0.0f, false);
    EXPECT_FLOAT_EQ(light->position.x, 2.0f);
    EXPECT_FLOAT_EQ(light->position.z, 4.0f);
    EXPECT_EQ(light->colour[0], 0.5f);
    EXPECT_EQ(light->colour[1], 0.25f);
    EXPECT_EQ(light->colour[3], 1.0f);
    EXPECT_FLOAT_EQ(light->radius, 15.0f);
    EXPECT_THROW(scene->createLightAnimator(1), Exception);
}

TEST_F(AnimationTest, ApplyCameraPlacesTheHostCamera) {
    SceneFileData data;
    std::vector<float> key = transformKey(1, 2, 3);
    // Stored rotation: the inverse of a quarter turn about y.
    const float h = std::sqrt(0.5f);
    key[4] = -h;
    key[6] = h;
    data.tracks.push_back(SceneFileData::Track::transforms(key));
    data.tracks.push_back(SceneFileData::Track::floats({0.9424778f}));
    data.cameras.push_back({"Camera01", 0, 1});
    // A repeated name must not upset the lookup. The two records are identical, so the test does
    // not settle which one is used.
    data.cameras.push_back({"Camera01", 0, 1});
    auto scene = test::loadScene(host, folder, data);

    Camera& camera = *host.camera;
    // An unknown name is no error: the call returns and leaves the host camera as it was.
    scene->applyCamera(&host, "camera01", 0.0f, false);
    EXPECT_EQ(camera.GetFieldOfView(), 45.0f); // names compare case-sensitively
    EXPECT_EQ(camera.GetPosition().x, 0.0f);

    scene->applyCamera(&host, "Camera01", 0.0f, false);
    // The track holds radians and the camera degrees: 0.9424778 * 180 / pi = 54.
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 54.0f);
    // A camera record carries a name and two track numbers, so aspect and clip distances cannot
    // come from the file.
    EXPECT_EQ(camera.GetAspect(), 1.333f);
    EXPECT_EQ(camera.GetNear(), 1.0f);
    EXPECT_EQ(camera.GetFar(), 10000.0f);
    EXPECT_EQ(camera.GetPosition().z, 3.0f);
    // A quarter turn about y: x goes to -z, z goes to x.
    EXPECT_NEAR(camera.GetRight().z, -1.0f, 1e-6);
    EXPECT_NEAR(camera.GetForward().x, 1.0f, 1e-6);
    EXPECT_NEAR(camera.GetUp().y, 1.0f, 1e-6);
}

} // namespace
} // namespace KAZ
