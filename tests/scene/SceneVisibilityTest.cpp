/*
 * Checks which nodes and lights are found visible and which lights each visible node receives.
 * Culling sets the visible flags and ranks the lights by importance; assignLights then offers
 * visible lights to visible nodes, with a sphere-box test when shaders are used, and addLight
 * applies the limit. The lists on both sides, lights and litNodes, must agree until
 * clearAssignments empties them. The last test compares the result with a plain per-pair reference
 * on random scenes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "RecordingDevice.h"
#include "core/Simd.h"
#include "graphics/Camera.h"
#include "scene/SceneMaterial.h"
#include "scene/SceneNode.h"
#include "scene/SceneVisibility.h"
#include "scene/SphereBoxTest.h"

namespace KAZ {
namespace {

constexpr Vector3 kUnitMin{-1, -1, -1};
constexpr Vector3 kUnitMax{1, 1, 1};

Matrix4 placed(float x, float scale = 1.0f) {
    Transform t;
    t.position = {x, 0, 0};
    t.scale = {scale, scale, scale};
    return t.toWorldMatrix();
}

// The sphere is taken into the node's space and measured against the untransformed box. For the
// node at 100, a centre at 102.5 becomes 2.5, which is 1.5 from the box and out of reach of radius
// 1. With scale 2, centre 4.5 and radius 2 become 2.25 and 1, so the gap of 1.25 is too wide,
// while centre 3.5 leaves a gap of 0.75 and touches.
TEST(SphereTouchesBox, MeasuresInTheNodesLocalSpace) {
    struct Case {
        Matrix4 world;
        Vector3 centre;
        float radius;
        bool touches;
    };
    const Case cases[] = {
        {placed(100), {102.5f, 0, 0}, 1, false},
        {placed(100), {101.5f, 0, 0}, 1, true},
        {placed(100), {102.0f, 0, 0}, 1, true}, // exactly touching counts
        {placed(0, 2), {4.5f, 0, 0}, 2, false}, // local radius 1, centre 2.25
        {placed(0, 2), {3.5f, 0, 0}, 2, true},
        {placed(0), {0, 0, 0}, 0, true},     // centre inside the box
        {placed(0), {2, 2, 2}, 1.74f, true}, // corner distance sqrt(3) = 1.732
        {placed(0), {2, 2, 2}, 1.73f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sphereTouchesBox(c.world, kUnitMin, kUnitMax, c.centre, c.radius), c.touches)
            << c.centre.x << " r " << c.radius;

    // A matrix that cannot be inverted is used as it is.
    Matrix4 flat = Matrix4::scaling(0.2f, 0.2f, 0.01f);
    // With the matrix applied directly, x = 1 becomes 0.2, which lies inside the box.
    EXPECT_TRUE(sphereTouchesBox(flat, kUnitMin, kUnitMax, {1.0f, 0, 0}, 0.5f));
    // Here x = 20 becomes 4, a gap of 3, so the radius of 100 must come out below 3 in that space
    // for the answer to be false.
    EXPECT_FALSE(sphereTouchesBox(flat, kUnitMin, kUnitMax, {20.0f, 0, 0}, 100.0f));
}

LightAnimator lightOf(float importance) {
    LightAnimator light;
    light.importance = importance;
    return light;
}

// What assignLights does with the result of addLight.
bool offer(SceneNode& node, LightAnimator& light, int32_t limit) {
    // addLight changes the node's list and takes the node out of a displaced light's litNodes, but
    // it does not enter the node in the new light's litNodes. That is left to the caller, and only
    // after acceptance, or a refused light would claim to light this node.
    if (!node.addLight(&light, limit))
        return false;
    light.litNodes.push_back(&node);
    return true;
}

TEST(SceneNodeAddLight, LimitKeepsTheMostImportantInPlace) {
    SceneNode node;
    LightAnimator a = lightOf(5), b = lightOf(3), c = lightOf(4);
    EXPECT_TRUE(offer(node, a, 2));
    EXPECT_TRUE(offer(node, b, 2));
    EXPECT_TRUE(offer(node, c, 2));
    // The newcomer of importance 4 takes over the slot of the 3 it displaces, so the list is
    // neither sorted nor shifted.
    EXPECT_EQ(node.lights, (std::vector<LightAnimator*>{&a, &c}));
    EXPECT_TRUE(b.litNodes.empty());
    EXPECT_EQ(c.litNodes.size(), 1u);

    // Lower importance is refused and not listed; equal importance replaces.
    LightAnimator low = lightOf(3.5f), equal = lightOf(4);
    EXPECT_FALSE(offer(node, low, 2));
    EXPECT_TRUE(low.litNodes.empty());
    EXPECT_TRUE(offer(node, equal, 2));
    EXPECT_EQ(node.lights, (std::vector<LightAnimator*>{&a, &equal}));
    EXPECT_TRUE(c.litNodes.empty());
}

TEST(SceneNodeAddLight, EarliestOfEqualCandidatesIsReplaced) {
    SceneNode node;
    LightAnimator a = lightOf(2), b = lightOf(1), c = lightOf(1), d = lightOf(1);
    for (LightAnimator* l : {&a, &b, &c})
        offer(node, *l, 3);
    // Two of the held lights tie for the lowest importance, 1. The earlier one gives way, so the
    // result depends on the order of the list.
    EXPECT_TRUE(offer(node, d, 3));
    EXPECT_EQ(node.lights, (std::vector<LightAnimator*>{&a, &d, &c}));
}

TEST(SceneNodeAddLight, NoLimitAcceptsAllAndZeroRefuses) {
    SceneNode node;
    std::vector<LightAnimator> lights(20, lightOf(1));
    // The vector has its full size from the start, because the node stores the addresses of its
    // elements and growth would move them.
    for (LightAnimator& l : lights)
        EXPECT_TRUE(offer(node, l, -1));
    EXPECT_EQ(node.lights.size(), 20u);

    SceneNode none;
    LightAnimator l = lightOf(100);
    // A limit of 0 leaves no slot to replace, so even an importance of 100 is refused.
    EXPECT_FALSE(none.addLight(&l, 0));
    EXPECT_TRUE(none.lights.empty());
}

TEST(SceneVisibilityLists, RegistrationKeepsOrder) {
    SceneVisibility v;
    SceneMaterial material;
    SceneNode withMaterial, without;
    withMaterial.material = &material;
    // A node without a material is not registered at all, while the same node may be registered
    // twice. Each removal then takes out a single entry.
    v.addNode(&without);
    v.addNode(&withMaterial);
    v.addNode(&withMaterial);
    EXPECT_EQ(v.getNodes(), (std::vector<SceneNode*>{&withMaterial, &withMaterial}));
    v.removeNode(&withMaterial);
    EXPECT_EQ(v.getNodes().size(), 1u);
    v.removeNode(&without); // not registered: nothing happens
    EXPECT_EQ(v.getNodes().size(), 1u);

    LightAnimator a, b, c;
    v.addLight(&a);
    v.addLight(&b);
    v.addLight(&c);
    // Removing from the middle must keep the order of the remaining lights, since that is the
    // order in which they are offered to nodes.
    v.removeLight(&b);
    EXPECT_EQ(v.getLights(), (std::vector<LightAnimator*>{&a, &c}));
}

// Places nodes and lights relative to the frustum's centre, so tests state offsets and not world
// positions. Tests must run the culling themselves before they rely on visible or importance.
struct CullTest : ::testing::Test {
    CullTest() {
        camera.reset(module.device().CreateCamera());
        const float eye[3] = {0, 0, -50}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
        camera->LookAt(eye, target, up, 0.0f);
        camera->SetPerspective(54.0f, 1.333f, 1.0f, 200.0f);
        // Place things around the middle of the frustum, between the eye and the target.
        camera->UpdateFrustum();
        // The centre is the average of the frustum's corners, built up by adding each corner's
        // share.
        for (int i = 0; i < Camera::CornerCount; ++i) {
            centre.x += camera->GetCorner(i).x / Camera::CornerCount;
            centre.y += camera->GetCorner(i).y / Camera::CornerCount;
            centre.z += camera->GetCorner(i).z / Camera::CornerCount;
        }
        const Vector3& eyeAt = camera->GetPosition();
        // The centre mirrored through the eye: out of view, yet exactly as far from the eye as the
        // centre is.
        behindEye = {2 * eyeAt.x - centre.x, 2 * eyeAt.y - centre.y, 2 * eyeAt.z - centre.z};
    }

    Vector3 at(float dx, float dy = 0, float dz = 0) const {
        return {centre.x + dx, centre.y + dy, centre.z + dz};
    }

    // The material is set before registration because addNode passes over nodes without one. Each
    // node has its own allocation, so the returned reference and the registered pointer survive
    // growth of the vector.
    SceneNode& node(Vector3 position) {
        auto n = std::make_unique<SceneNode>();
        n->material = &material;
        n->transform.position = position;
        n->boxMin = kUnitMin;
        n->boxMax = kUnitMax;
        nodes.push_back(std::move(n));
        visibility.addNode(nodes.back().get());
        return *nodes.back();
    }
    // Green is fixed at 0.5 and blue keeps its default; tests vary red to change the importance.
    LightAnimator& light(Vector3 position, float radius, float red = 1) {
        auto l = std::make_unique<LightAnimator>();
        l->position = position;
        l->radius = radius;
        l->colour[0] = red;
        l->colour[1] = 0.5f;
        lights.push_back(std::move(l));
        visibility.addLight(lights.back().get());
        return *lights.back();
    }

    // Declared before the camera, so the device is still there when the camera is destroyed.
    test::RecordingModule module;
    std::unique_ptr<Camera> camera;
    Vector3 centre;
    Vector3 behindEye;
    SceneMaterial material;
    SceneVisibility visibility;
    std::vector<std::unique_ptr<SceneNode>> nodes;
    std::vector<std::unique_ptr<LightAnimator>> lights;
};

TEST_F(CullTest, CullsNodesAndRanksLights) {
    SceneNode& seen = node(at(0));
    SceneNode& disabled = node(at(2));
    disabled.enabled = 0;
    SceneNode& behind = node(behindEye);
    LightAnimator& near = light(at(0), 10, 1.5f);
    LightAnimator& away = light(behindEye, 10);
    visibility.cullNodesAndLights(*camera);
    const Vector3& eye = camera->GetPosition();
    const float d = std::sqrt((centre.x - eye.x) * (centre.x - eye.x) +
                              (centre.y - eye.y) * (centre.y - eye.y) +
                              (centre.z - eye.z) * (centre.z - eye.z));

    EXPECT_EQ(seen.visible, 1);
    EXPECT_EQ(disabled.visible, 0);
    EXPECT_EQ(behind.visible, 0);
    EXPECT_EQ(near.visible, 1);
    EXPECT_EQ(away.visible, 0);
    // Importance is the colour sum times the radius, divided by the distance to the eye; here red
    // 1.5 and green 0.5 add up to 2.
    EXPECT_FLOAT_EQ(near.importance, (1.5f + 0.5f) * 10 / d);
    // The mirrored position gives the same distance d, and the default red of 1 makes the colour
    // sum 1.5.
    EXPECT_FLOAT_EQ(away.importance, 1.5f * 10 / d); // ranked even when invisible
}

TEST_F(CullTest, WithoutShadersEveryVisibleLightIsOffered) {
    SceneNode& a = node(at(0));
    SceneNode& b = node(at(20));
    LightAnimator& touching = light(at(0), 2);
    LightAnimator& far = light(at(-20, 10), 1);
    visibility.cullNodesAndLights(*camera);

    // Without shaders the sphere test is skipped, so both lights reach both nodes although the
    // second light touches neither.
    visibility.assignLights(false, -1);
    EXPECT_EQ(a.lights, (std::vector<LightAnimator*>{&touching, &far}));
    EXPECT_EQ(b.lights.size(), 2u);
    EXPECT_EQ(far.litNodes, (std::vector<SceneNode*>{&a, &b}));
    visibility.clearAssignments();
    EXPECT_TRUE(a.lights.empty());
    // A capacity of 0 shows that clearing gives the list's memory back, which emptying it alone
    // would not do.
    EXPECT_EQ(far.litNodes.capacity(), 0u);

    visibility.assignLights(true, -1);
    // The first light, of radius 2, sits inside the first node but is 19 from the box of the
    // second. The other light is 19 away in x and 9 in y from the first node, far beyond its
    // radius of 1.
    EXPECT_EQ(a.lights, (std::vector<LightAnimator*>{&touching}));
    EXPECT_TRUE(b.lights.empty());
    EXPECT_TRUE(far.litNodes.empty());
}

// Nodes registered or taken out between the culling and the assignment: each node is still
// tested at its own placement (the matrices of the culling are kept in step with the list).
TEST_F(CullTest, NodesAddedOrRemovedAfterCullingAreLitAtTheirOwnPlace) {
    SceneNode& first = node(at(0));
    SceneNode& second = node(at(20));
    LightAnimator& nearSecond = light(at(20), 2);
    LightAnimator& nearThird = light(at(-20), 2);
    LightAnimator& nearFourth = light(at(0, 20), 2);
    visibility.cullNodesAndLights(*camera);
    // These flags are preconditions: an invisible node or light takes no part in the assignment,
    // and the later checks would then fail for the wrong reason.
    ASSERT_EQ(second.visible, 1);
    ASSERT_EQ(nearThird.visible, 1);
    ASSERT_EQ(nearFourth.visible, 1);

    // The first node leaves, a third arrives: the second moves to the first's slot and the
    // third takes the second's.
    visibility.removeNode(&first);
    SceneNode& third = node(at(-20));
    // Set by hand, because this node missed the culling that would have set the flag.
    third.visible = 1;
    visibility.assignLights(true, -1);
    EXPECT_EQ(second.lights, (std::vector<LightAnimator*>{&nearSecond}));
    // If the third node were tested with the matrix left in its slot by the second, it would
    // receive the light at +20 and miss its own at -20.
    EXPECT_EQ(third.lights, (std::vector<LightAnimator*>{&nearThird}));
    EXPECT_TRUE(first.lights.empty());
    visibility.clearAssignments();

    // Nodes arriving after the last culling lie past its matrices; a node registered twice
    // and removed once keeps its other entry.
    SceneNode& fourth = node(at(0, 20));
    fourth.visible = 1;
    visibility.addNode(&second);
    visibility.removeNode(&second);
    visibility.assignLights(true, -1);
    EXPECT_EQ(second.lights, (std::vector<LightAnimator*>{&nearSecond}));
    EXPECT_EQ(third.lights, (std::vector<LightAnimator*>{&nearThird}));
    EXPECT_EQ(fourth.lights, (std::vector<LightAnimator*>{&nearFourth}));
    visibility.clearAssignments();
}

// The rule as written: every node-light pair builds the node's world matrix from the five
// products, inverts it by cofactors and runs the branchy test.
void assignPerPair(const std::vector<SceneNode*>& nodes, const std::vector<LightAnimator*>& lights,
                   bool useShaders, int32_t limit) {
    // Nodes are the outer loop and lights the inner one, both in registration order. This fixes
    // the order of both result lists and, under a limit, which of several equally important lights
    // is displaced.
    for (SceneNode* node : nodes) {
        if (!node->visible)
            continue;
        for (LightAnimator* light : lights) {
            if (!light->visible)
                continue;
            const Matrix4 world = toWorldMatrixByProducts(node->transform);
            Matrix4 toLocal = world;
            // A matrix that cannot be inverted falls back to the world matrix, the same rule the
            // flat matrix checks in the sphere test above.
            if (!invertByCofactors(toLocal))
                toLocal = world;
            if (useShaders && !sphereTouchesLocalBox(toLocal, node->boxMin, node->boxMax,
                                                     light->position, light->radius))
                continue;
            if (node->addLight(light, limit))
                light->litNodes.push_back(node);
        }
    }
}

TEST_F(CullTest, OncePerNodeMatricesGiveThePerPairResults) {
    // The fixed seed makes the engine deliver the same number sequence on every run, so a failing
    // node or light index can be found again.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pos(-40, 40), unit(-1, 1), size(0.1f, 3);
    for (int i = 0; i < 300; ++i) {
        SceneNode& n = node(at(pos(random), pos(random), pos(random)));
        Quaternion q{unit(random), unit(random), unit(random), unit(random)};
        q.normalise();
        n.transform.rotation = q;
        if (i % 3 != 0) { // a third without a stretch rotation, as most placements are
            Quaternion s{unit(random), unit(random), unit(random), unit(random)};
            s.normalise();
            n.transform.stretchRotation = s;
        }
        n.transform.scale = {size(random), size(random), size(random)};
        n.transform.sign = i % 5 == 0 ? -1.0f : 1.0f;
        // Hits every 37th node, 9 of the 300, so the fallback for matrices without an inverse is
        // compared too.
        if (i % 37 == 0)
            n.transform.scale = {0.001f, 0.001f, 0.001f}; // cannot be inverted
        n.boxMin = {-size(random), -size(random), -size(random)};
        n.boxMax = {size(random), size(random), size(random)};
        if (i % 53 == 0)
            std::swap(n.boxMin.y, n.boxMax.y); // inside out: the general path
    }
    // Not a multiple of four: the last group of lights is partial.
    for (int i = 0; i < 41; ++i) {
        LightAnimator& l =
            light(at(pos(random), pos(random), pos(random)), size(random) * 5, size(random));
        l.colour[2] = size(random);
    }
    // Runs once for all rounds below. Both methods read the same visible flags and importances, so
    // only the assignment itself can differ.
    visibility.cullNodesAndLights(*camera);

    // -1 accepts every light, while 3 forces replacement and so also compares the choice of the
    // displaced light.
    for (int32_t limit : {-1, 3}) {
        for (int variant = 0; variant < 3; ++variant) {
            // Shaders with the wide kernel allowed, with the four-lane kernel; no shaders.
            const bool useShaders = variant < 2;
            simd::allowAvx(variant == 0);
            visibility.assignLights(useShaders, limit);
            // The results are copied out because the reference pass fills the same lists, which
            // must be cleared first.
            std::vector<std::vector<LightAnimator*>> fast;
            for (const auto& n : nodes)
                fast.push_back(n->lights);
            std::vector<std::vector<SceneNode*>> fastLit;
            for (const auto& l : lights)
                fastLit.push_back(l->litNodes);
            visibility.clearAssignments();

            assignPerPair(visibility.getNodes(), visibility.getLights(), useShaders, limit);
            size_t pairs = 0;
            for (size_t i = 0; i < nodes.size(); ++i) {
                // Comparing whole vectors checks the order of the lights as well as which ones
                // were assigned.
                EXPECT_EQ(nodes[i]->lights, fast[i]) << "node " << i;
                pairs += fast[i].size();
            }
            for (size_t i = 0; i < lights.size(); ++i)
                EXPECT_EQ(lights[i]->litNodes, fastLit[i]) << "light " << i;
            EXPECT_GT(pairs, 20u); // the fixture does exercise the lists
            visibility.clearAssignments();
        }
    }
    // The loop ends with the wide kernel switched off. The switch is not part of the fixture, so
    // it is turned on again for whatever runs next.
    simd::allowAvx(true);
}

} // namespace
} // namespace KAZ
