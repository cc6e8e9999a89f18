/*
 * Checks that a world matrix survives being split by storedTransform into a key and put together
 * again the way the loader does it. The first test runs turned, scaled, sheared, mirrored and tiny
 * placements through both steps. The second covers the optional previous key, which supplies or
 * steers the new key's rotation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tools/StoredTransform.h"

namespace KAZ {
namespace {

// The loader's placement of a stored key: both rotations inverted.
Matrix4 placed(Transform t) {
    t.rotation = t.rotation.inverse();
    t.stretchRotation = t.stretchRotation.inverse();
    return t.toWorldMatrix();
}

// The angle is in radians. The axis need not have unit length, as s divides by n, but it must not
// be zero.
Quaternion axisAngle(float x, float y, float z, float angle) {
    const float n = std::sqrt(x * x + y * y + z * z), s = std::sin(angle / 2) / n;
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

TEST(StoredTransformTest, TheLoaderGetsTheWorldMatrixBack) {
    struct Case {
        const char* what;
        Transform world;
    };
    auto make = [](Vector3 position, Quaternion rotation, Quaternion stretch, Vector3 scale,
                   float sign) {
        Transform t;
        t.position = position;
        t.rotation = rotation;
        t.stretchRotation = stretch;
        t.scale = scale;
        t.sign = sign;
        return t;
    };
    const Case cases[] = {
        {"identity", Transform{}},
        {"turned and moved", make({1, 2, 3}, axisAngle(0, 1, 0, 1.2f), {}, {1, 1, 1}, 1)},
        {"scaled along its own axes",
         make({0, 0, 0}, axisAngle(1, 1, 0, 0.7f), {}, {2, 0.5f, 3}, 1)},
        {"sheared (a stretch along turned axes)",
         make({4, 0, 0}, axisAngle(0, 0, 1, 0.3f), axisAngle(1, 0, 1, 0.9f), {3, 1, 0.25f}, 1)},
        {"mirrored", make({0, 1, 0}, axisAngle(0, 1, 0, 2.5f), {}, {1, 2, 1}, -1)},
        {"tiny", make({0, 0, 0}, axisAngle(1, 0, 0, -0.5f), {}, {0.01f, 0.01f, 0.01f}, 1)},
    };
    for (const Case& c : cases) {
        // The placement as the engine builds it from a key with these (uninverted) rotations.
        const Matrix4 world = c.world.toWorldMatrix();
        // Matrices are compared and not the fields, since different keys can describe one matrix:
        // under a uniform scale the stretch rotation has no effect.
        const Transform stored = storedTransform(world);
        const Matrix4 back = placed(stored);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(back.m[i], world.m[i], 2e-5f * (1 + std::fabs(world.m[i])))
                << c.what << ", element " << i;
        // A mirrored matrix must keep its -1 in sign.
        EXPECT_EQ(stored.sign, c.world.sign) << c.what;
    }
    // A plain scale stays a plain scale: no stretch rotation.
    const Transform plain =
        storedTransform(make({0, 0, 0}, axisAngle(0, 1, 0, 1), {}, {2, 3, 4}, 1).toWorldMatrix());
    EXPECT_NEAR(plain.stretchRotation.w, 1.0f, 1e-6f);
    EXPECT_NEAR(plain.scale.x, 2.0f, 1e-5f);
    EXPECT_NEAR(plain.scale.z, 4.0f, 1e-5f);
}

TEST(StoredTransformTest, AKeyScaledToNothingKeepsTheRotationBeforeIt) {
    Transform turned;
    turned.rotation = axisAngle(0, 0, 1, 2.0f);
    const Transform before = storedTransform(turned.toWorldMatrix());
    turned.scale = {0, 0, 0};
    // With scale 0 the matrix holds no trace of the rotation, so it has to come from the previous
    // key.
    const Transform flat = storedTransform(turned.toWorldMatrix(), &before);
    EXPECT_FLOAT_EQ(flat.rotation.z, before.rotation.z);
    EXPECT_FLOAT_EQ(flat.rotation.w, before.rotation.w);
    EXPECT_FLOAT_EQ(flat.scale.x, 0.0f);
    // And a key on the far side of the quaternion sphere is moved to the near side.
    Transform opposite = turned;
    // The copy still has the zero scale.
    opposite.scale = {1, 1, 1};
    // 6.2 is just short of a full turn, so the rotation is nearly the previous one, but its
    // quaternion has the dot product cos(3.1) = -0.999 with it. The stored key must use the
    // negated form, at +0.999.
    opposite.rotation = axisAngle(0, 0, 1, 2.0f + 6.2f);
    const Transform next = storedTransform(opposite.toWorldMatrix(), &before);
    EXPECT_GT(dot(next.rotation, before.rotation), 0.9f);
}

} // namespace
} // namespace KAZ
