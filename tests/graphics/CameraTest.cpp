/*
 * Checks the camera's matrices, frame vectors and frustum tests against values worked out by hand.
 * A test sets the frame with LookAt or SetFrame and the lens with SetPerspective or
 * SetOrthographic, then calls a Compute method, which returns the matrix that the matching getter
 * reads afterwards. Matrices are listed row by row for row vectors, with the translation in
 * elements 12 to 14. The frustum tests share one simple camera whose corners and planes are easy
 * to derive, and a slow corner-by-corner box test serves as the reference for TestBox.
 */
#include "graphics/Camera.h"
#include "core/Math.h"
#include "core/Simd.h"
#include "support/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>

namespace KAZ {
namespace {

using test::RecordingModule;

constexpr float kTolerance = 1e-5f;
const float kSqrt2 = std::sqrt(2.0f);
const float kSqrt3 = std::sqrt(3.0f);
const float kSqrt6 = std::sqrt(6.0f);

// The tolerance grows with the expected value, because float rounding does too: -300 / sqrt(3),
// about -173.2, is allowed an error of 0.0017, while entries up to 1 get 0.00001.
void expectMatrix(const Matrix4& actual, const float (&expected)[16]) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i], kTolerance * std::max(1.0f, std::fabs(expected[i])))
            << "element (" << i / 4 << ", " << i % 4 << ")";
}

void expectVector(const Vector3& actual, float x, float y, float z) {
    EXPECT_NEAR(actual.x, x, kTolerance);
    EXPECT_NEAR(actual.y, y, kTolerance);
    EXPECT_NEAR(actual.z, z, kTolerance);
}

// Members are destroyed in reverse order, so the camera goes before the module whose device
// created it. Keep the module declared first.
class CameraTest : public ::testing::Test {
protected:
    RecordingModule module;
    std::unique_ptr<Camera> camera{module.device().CreateCamera()};
};

TEST_F(CameraTest, ANewCameraHasTheDefaultsAndIdentityMatrices) {
    EXPECT_EQ(camera->GetFieldOfView(), 45.0f);
    EXPECT_EQ(camera->GetAspect(), 1.3333334f);
    EXPECT_EQ(camera->GetNear(), 1.0f);
    EXPECT_EQ(camera->GetFar(), 1000.0f);
    // The default extents keep the default aspect: 2.6666667 / 2 = 1.3333334.
    EXPECT_EQ(camera->GetExtentA(), 2.6666667f);
    EXPECT_EQ(camera->GetExtentB(), 2.0f);
    EXPECT_TRUE(camera->IsPerspective());
    EXPECT_FALSE(camera->IsInfiniteFarPlane());
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrix(camera->GetViewMatrix(), identity);
    // Still the identity although the defaults describe a perspective camera: the projection is
    // filled in by ComputeProjection, not by construction.
    expectMatrix(camera->GetProjectionMatrix(), identity);
    expectMatrix(camera->GetViewProjectionMatrix(), identity);
    const Plane& plane = camera->GetPlane(5);
    EXPECT_EQ(plane.b, 1.0f);
    EXPECT_EQ(plane.d, 0.0f);
}

TEST_F(CameraTest, PerspectiveProjectionKeepsItsSignConventions) {
    camera->SetPerspective(54.0f, 1.333f, 1.0f, 2000.0f);
    // The cotangent of half the field of view, 54 / 2 = 27 degrees. It scales y directly and x
    // after division by the aspect.
    const float cot27 = 1.96261050551f;
    // Together with the -1 in element 11, which makes w = -z, this maps depth to 0 to 1 along
    // negative z: z = -1 gives (-q + q) / 1 = 0, and z = -2000 gives -1999 * q / 2000 = 1.
    const float q = 2000.0f / (1.0f - 2000.0f);
    const float expected[16] = {cot27 / 1.333f, 0, 0, 0, 0, cot27, 0, 0, 0, 0, q, -1, 0, 0, q, 0};
    expectMatrix(camera->ComputeProjection(), expected);
    expectMatrix(camera->GetProjectionMatrix(), expected);
}

TEST_F(CameraTest, InfiniteProjectionAppliesTheFieldOfViewHorizontally) {
    camera->SetPerspective(90.0f, 2.0f, 0.5f, 100.0f);
    camera->SetInfiniteFarPlane(true);
    // With 90 degrees the cotangent is 1. Here it scales x unchanged and y is multiplied by the
    // aspect, giving 1 and 2; the finite matrix below divides x by the aspect instead, giving 0.5
    // and 1.
    const float infinite[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0};
    expectMatrix(camera->ComputeProjection(), infinite);
    // SetPerspective clears the flag again.
    camera->SetPerspective(90.0f, 2.0f, 0.5f, 100.0f);
    EXPECT_FALSE(camera->IsInfiniteFarPlane());
    const float q = 100.0f / (0.5f - 100.0f);
    const float finite[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, -1, 0, 0, 0.5f * q, 0};
    expectMatrix(camera->ComputeProjection(), finite);
}

TEST_F(CameraTest, OrthographicProjectionUsesExtentBForXAndExtentAForY) {
    camera->SetOrthographic(4.0f, 8.0f, 1.0f, 11.0f);
    EXPECT_FALSE(camera->IsPerspective());
    // The scales are 2 / 8 = 0.25 for x and 2 / 4 = 0.5 for y. Depth is (z - 1) / 10, so z = 1
    // maps to 0 and z = 11 to 1, and w stays 1.
    const float expected[16] = {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.1f, 0, 0, 0, -0.1f, 1};
    expectMatrix(camera->ComputeProjection(), expected);
}

TEST_F(CameraTest, LookAtBuildsTheFrameAndTheViewMatrix) {
    const float eye[3] = {100, 100, 100}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    // Forward is the unit vector from target to eye, (1, 1, 1) / sqrt(3). Right is up x forward,
    // (1, 0, -1) / sqrt(2), and the final up is forward x right, which makes it perpendicular to
    // both even though the given up was not.
    camera->LookAt(eye, target, up, 0.0f);
    expectVector(camera->GetPosition(), 100, 100, 100);
    // The camera looks down -forward, as scene cameras do.
    expectVector(camera->GetForward(), 1 / kSqrt3, 1 / kSqrt3, 1 / kSqrt3);
    expectVector(camera->GetRight(), 1 / kSqrt2, 0, -1 / kSqrt2);
    expectVector(camera->GetUp(), -1 / kSqrt6, 2 / kSqrt6, -1 / kSqrt6);
    // Right, up and forward fill the first three columns. The last row holds minus the eye's dot
    // product with them: 0, 0 and -300 / sqrt(3).
    const float expected[16] = {
        1 / kSqrt2,  -1 / kSqrt6, 1 / kSqrt3, 0, 0, 2 / kSqrt6, 1 / kSqrt3,    0,
        -1 / kSqrt2, -1 / kSqrt6, 1 / kSqrt3, 0, 0, 0,          -300 / kSqrt3, 1};
    expectMatrix(camera->ComputeView(), expected);
}

// The target lands in the middle of the picture, in front of the camera (inside the depth
// range), and a point above it higher up the picture; the point behind the eye is behind.
TEST_F(CameraTest, LookAtSeesItsTarget) {
    struct Case {
        float eye[3], target[3];
    };
    // The eyes look along a diagonal and twice along positive z, the last time from a point off
    // the axes, so both direction and translation are put to the test.
    const Case cases[] = {
        {{100, 100, 100}, {0, 0, 0}}, {{0, 0, -50}, {0, 0, 0}}, {{3, -2, 7}, {3, -2, 20}}};
    for (const Case& c : cases) {
        const float up[3] = {0, 1, 0};
        camera->LookAt(c.eye, c.target, up, 0.0f);
        camera->SetPerspective(54, 1.333f, 1, 2000);
        const Matrix4& vp = camera->ComputeViewProjection();
        const float target[4] = {c.target[0], c.target[1], c.target[2], 1};
        float clip[4];
        vp.transform(target, clip);
        // An assertion that stops the test, because the lines below divide by this w.
        ASSERT_GT(clip[3], 0) << "the target lies behind the camera";
        EXPECT_NEAR(clip[0] / clip[3], 0, 1e-4f);
        EXPECT_NEAR(clip[1] / clip[3], 0, 1e-4f);
        EXPECT_GT(clip[2] / clip[3], 0);
        EXPECT_LT(clip[2] / clip[3], 1);
        const float above[4] = {c.target[0], c.target[1] + 1, c.target[2], 1};
        vp.transform(above, clip);
        EXPECT_GT(clip[1] / clip[3], 0) << "up is down the picture";
        // Seen from behind the eye, the right vector points to the right of the picture.
        const Vector3 r = camera->GetRight();
        const float right[4] = {c.target[0] + r.x, c.target[1] + r.y, c.target[2] + r.z, 1};
        vp.transform(right, clip);
        EXPECT_GT(clip[0] / clip[3], 0);
        // The target mirrored through the eye: for the first case 2 * 100 - 0 = 200 on each axis.
        // It is as far behind the eye as the target is in front, so w must turn negative.
        const float behind[4] = {2 * c.eye[0] - c.target[0], 2 * c.eye[1] - c.target[1],
                                 2 * c.eye[2] - c.target[2], 1};
        vp.transform(behind, clip);
        EXPECT_LT(clip[3], 0);
        // Brings the planes up to date with the new frame and projection before TestSphere uses
        // them.
        camera->UpdateFrustum();
        EXPECT_EQ(camera->TestSphere(c.target, 0.5f), 1);
    }
}

TEST_F(CameraTest, LookAtRollTurnsUpAndRightAboutTheViewDirection) {
    const float eye[3] = {0, 0, 0}, target[3] = {0, 0, -5}, up[3] = {0, 1, 0};
    camera->LookAt(eye, target, up, 0.0f);
    expectVector(camera->GetRight(), 1, 0, 0);
    expectVector(camera->GetUp(), 0, 1, 0);
    // A roll turns right into cos * right + sin * up and up into cos * up - sin * right. At a
    // quarter turn that leaves the old up and minus the old right, while forward stays as it was.
    camera->LookAt(eye, target, up, std::numbers::pi_v<float> / 2);
    expectVector(camera->GetForward(), 0, 0, 1);
    expectVector(camera->GetRight(), 0, 1, 0); // the old up
    expectVector(camera->GetUp(), -1, 0, 0);   // minus the old right
}

TEST_F(CameraTest, LookAtWithADegenerateFrameStaysFinite) {
    const float eye[3] = {1, 2, 3}, up[3] = {0, 1, 0};
    // Eye and target coincide, so the view direction has length zero and can't be normalised by
    // plain division. The roll is not zero, so that step works on the degenerate frame as well.
    camera->LookAt(eye, eye, up, 0.3f);
    for (float v : {camera->GetForward().x, camera->GetRight().y, camera->GetUp().z})
        EXPECT_FALSE(std::isnan(v));
}

TEST_F(CameraTest, SetFrameCopiesVectorsUnchangedAndViewProjectionMultipliesInOrder) {
    // The lengths 2, 3 and 4 differ from each other and from 1, so normalising a vector or
    // swapping two axes would show. SetFrame takes forward before up.
    const float position[3] = {1, 2, 3}, right[3] = {2, 0, 0}, forward[3] = {0, 0, 3},
                up[3] = {0, 4, 0};
    camera->SetFrame(position, right, forward, up);
    expectVector(camera->GetRight(), 2, 0, 0);
    expectVector(camera->GetForward(), 0, 0, 3);
    expectVector(camera->GetUp(), 0, 4, 0);
    // The last row is minus the position's dot product with the vectors as given: 1 * 2, 2 * 4 and
    // 3 * 3.
    const float view[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 3, 0, -2, -8, -9, 1};
    expectMatrix(camera->ComputeView(), view);
    camera->SetOrthographic(4.0f, 8.0f, 1.0f, 11.0f);
    // View comes first, then projection: -2 * 0.25 = -0.5, -8 * 0.5 = -4 and -9 * 0.1 - 0.1 = -1
    // in the last row. The opposite order would leave -2 in its first element.
    const float viewProjection[16] = {0.5f, 0, 0,    0, 0,     2,     0,     0,
                                      0,    0, 0.3f, 0, -0.5f, -4.0f, -1.0f, 1};
    expectMatrix(camera->ComputeViewProjection(), viewProjection);
    expectMatrix(camera->GetViewProjectionMatrix(), viewProjection);
}

TEST_F(CameraTest, ApplyGoesThroughTheRenderModule) {
    camera->ApplyView();
    camera->ApplyProjection();
    EXPECT_TRUE(module.log().contains("Camera::ApplyView()"));
    EXPECT_TRUE(module.log().contains("Camera::ApplyProjection()"));
}

// Eye at the origin, frame axes along the world axes, 90 degrees, near 1, far 10. With the
// m23 = -1 convention the clip box maps to the pyramid on the -z side of the eye.
class FrustumTest : public CameraTest {
protected:
    // UpdateFrustum comes last because corners and planes are derived from the frame and the
    // projection set before it.
    void SetUp() override {
        const float position[3] = {0, 0, 0}, right[3] = {1, 0, 0}, forward[3] = {0, 0, 1},
                    up[3] = {0, 1, 0};
        camera->SetFrame(position, right, forward, up);
        camera->SetPerspective(90.0f, 1.0f, 1.0f, 10.0f);
        camera->UpdateFrustum();
    }
};

TEST_F(FrustumTest, CornersAndPlanesMatchHandComputedValues) {
    // At 90 degrees and aspect 1 the half width equals the distance, so the near corners lie at 1
    // and the far ones at 10. Bit 0 of the index chooses right, bit 1 top and bit 2 far: corner 5
    // is (10, -10, -10).
    const float corners[8][3] = {{-1, -1, -1},    {1, -1, -1},    {-1, 1, -1},    {1, 1, -1},
                                 {-10, -10, -10}, {10, -10, -10}, {-10, 10, -10}, {10, 10, -10}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const Vector3& c = camera->GetCorner(i);
        EXPECT_NEAR(c.x, corners[i][0], 1e-4f);
        EXPECT_NEAR(c.y, corners[i][1], 1e-4f);
        EXPECT_NEAR(c.z, corners[i][2], 1e-4f);
    }
    const float r = 1 / kSqrt2;
    // The order is near, far, left, right, top, bottom, with normals pointing inwards and d
    // subtracted. The point (0, 0, -5) is 5 - 1 = 4 inside the near plane and -5 + 10 = 5 inside
    // the far one.
    const float planes[6][4] = {{0, 0, -1, 1},  {0, 0, 1, -10}, {r, 0, -r, 0},
                                {-r, 0, -r, 0}, {0, -r, -r, 0}, {0, r, -r, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Plane& p = camera->GetPlane(i);
        EXPECT_NEAR(p.a, planes[i][0], 1e-4f);
        EXPECT_NEAR(p.b, planes[i][1], 1e-4f);
        EXPECT_NEAR(p.c, planes[i][2], 1e-4f);
        EXPECT_NEAR(p.d, planes[i][3], 1e-4f);
    }
}

TEST_F(FrustumTest, TestSphereStopsAtTheFirstPlaneItTouches) {
    struct Case {
        float x, y, z, radius;
        int32_t result;
    };
    // A sphere is outside once its signed distance to a plane is below minus the radius. At x = -6
    // the left plane gives -1 / sqrt(2) = -0.71, beyond -0.5; at x = -5.2 it gives -0.14, which
    // still touches. Planes are tried in order, so the last case returns on the near plane
    // although the left one would reject it.
    const Case cases[] = {
        {0, 0, -5, 1, FrustumInside},
        {0, 0, 5, 1, FrustumOutside},       // behind the near plane
        {0, 0, -20, 1, FrustumOutside},     // beyond the far plane
        {0, 0, -1, 0, FrustumIntersecting}, // centre on the near plane, radius 0
        {0, 0, -5, 10, FrustumIntersecting},
        {-6, 0, -5, 0.5f, FrustumOutside}, // left of the frustum
        {-5.2f, 0, -5, 0.5f, FrustumIntersecting},
        {-20, 0, -1, 0.5f, FrustumIntersecting}, // touches the near plane first: no more planes
    };
    for (const Case& c : cases) {
        const float centre[3] = {c.x, c.y, c.z};
        EXPECT_EQ(camera->TestSphere(centre, c.radius), c.result)
            << c.x << "," << c.y << "," << c.z << " r " << c.radius;
    }
}

TEST_F(FrustumTest, TestBoxRejectsOnlyBoxesOutsideOneCommonPlane) {
    struct Case {
        const char* name;
        float min[3], max[3];
        float tx, ty, tz;
        bool visible;
    };
    // The corners of the long bar fail the left plane at one end and the right plane at the other.
    // No single plane rejects them all, so the bar counts as visible, as it should: it passes
    // through the middle.
    const Case cases[] = {
        {"inside", {-1, -1, -6}, {1, 1, -4}, 0, 0, 0, true},
        {"behind", {-1, -1, 2}, {1, 1, 4}, 0, 0, 0, false},
        {"right of it", {20, -1, -6}, {30, 1, -4}, 0, 0, 0, false},
        {"bar across, corners outside left or right",
         {-30, -0.1f, -5.1f},
         {30, 0.1f, -5},
         0,
         0,
         0,
         true},
        {"moved behind by the world matrix", {-1, -1, -6}, {1, 1, -4}, 0, 0, 10, false},
        {"moved in by the world matrix", {-1, -1, 2}, {1, 1, 4}, 0, 0, -10, true},
        {"straddling the near plane", {-0.5f, -0.5f, -2}, {0.5f, 0.5f, 3}, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The box is given in local space and moved by this matrix before the test: z from -6 to
        // -4 shifted by 10 becomes 4 to 6, behind the eye.
        const Matrix4 world = Matrix4::translation(c.tx, c.ty, c.tz);
        EXPECT_EQ(camera->TestBox(world, c.min, c.max), c.visible) << c.name;
    }
}

// The corner-by-corner rule: each corner's outcode over the six planes (a x + b y + c z - d < 0
// is outside); visible when some corner is inside all planes or no plane has every corner
// outside. Boxes placed at random around the frustum, some of them inside out, must get its
// answer, including on the boundary cases that random placement produces.
bool testBoxByCorners(const Camera& camera, const Matrix4& world, const float lo[3],
                      const float hi[3]) {
    // Six set bits, one for each plane. ANDing the corner codes into it keeps the planes that have
    // rejected all corners so far.
    uint32_t common = 0x3F;
    for (int corner = 0; corner < Camera::CornerCount; ++corner) {
        // The three bits of the index choose low or high on x, y and z: corner 5 takes high x, low
        // y and high z.
        const Vector3 p =
            world.transformPoint({(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                                  (corner & 4) ? hi[2] : lo[2]});
        uint32_t code = 0;
        for (int i = 0; i < Camera::PlaneCount; ++i) {
            const Plane& plane = camera.GetPlane(i);
            // The comparison is strict, so a corner lying exactly on a plane counts as inside.
            // TestBox has to treat this boundary the same way.
            if (plane.a * p.x + plane.b * p.y + plane.c * p.z - plane.d < 0.0f)
                code |= 1u << i;
        }
        if (code == 0)
            return true;
        // For a bar that crosses the view, corners on the left have code 4 and those on the right
        // code 8. Their AND is 0, so the box is visible though no corner is inside.
        common &= code;
    }
    return common == 0;
}

TEST_F(FrustumTest, TestBoxAgreesWithTheCornerRuleOnRandomBoxes) {
    for (bool avx : {true, false}) { // both kernel widths (the wide one where the processor has it)
        SCOPED_TRACE(avx ? "wide kernel allowed" : "four-lane kernel");
        simd::allowAvx(avx);
        // The fixed seed is set again for each kernel, so both get the same boxes, and the index
        // in a failure message leads back to the same box.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> spread(-25, 25), unit(-1, 1), size(0.05f, 6);
        int visible = 0;
        const int total = 20000;
        for (int i = 0; i < total; ++i) {
            Transform t;
            t.position = {spread(random), spread(random), spread(random)};
            t.rotation = {unit(random), unit(random), unit(random), unit(random)};
            // Four random components are not a rotation until they have unit length; without this
            // step the matrix would carry an extra scale.
            t.rotation.normalise();
            t.scale = {size(random), size(random), size(random)};
            const Matrix4 world = t.toWorldMatrix();
            // Low values are negative and high ones positive, so the box starts out the right way
            // round about its local origin. Braced lists are evaluated left to right, which fixes
            // the order of the random draws.
            float lo[3] = {-size(random), -size(random), -size(random)};
            float hi[3] = {size(random), size(random), size(random)};
            // One box in ten is turned inside out along one axis, which changes with i: box 0
            // swaps x, box 10 y, box 20 z. The set of eight corners stays the same, so the answer
            // must too.
            if (i % 10 == 0)
                std::swap(lo[i % 3], hi[i % 3]);
            const bool expected = testBoxByCorners(*camera, world, lo, hi);
            ASSERT_EQ(camera->TestBox(world, lo, hi), expected) << "box " << i;
            visible += expected;
        }
        // Both outcomes were exercised.
        EXPECT_GT(visible, total / 20);
        // With 20000 boxes, more than 1000 must be visible and more than 1000 hidden, or the
        // comparison would say little about one of the two answers.
        EXPECT_LT(visible, total - total / 20);
    }
    // The switch outlives this test, so the wide kernel is allowed again for whatever runs next.
    simd::allowAvx(true);
}

} // namespace
} // namespace KAZ
