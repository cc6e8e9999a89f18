#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "demo/generator/SceneBuilder.h"

namespace KAZ::demo {
namespace {

// Objects turn the way their poses say once the player has placed them (it inverts the stored
// rotations), as cameras always did: a quarter turn about +Y takes +X to -Z.
TEST(SceneBuilderTest, PlacedObjectsTurnTheWayTheirPosesSay) {
    SceneBuilder scene(1.0f);
    const uint32_t track = scene.animatedPlacement([](float t) {
        Pose p;
        p.position = {0, 0, 5};
        p.rotation = axisAngle({0, 1, 0}, t * kPi / 2);
        p.scale = {2, 1, 1};
        return p;
    });
    const SceneFileData::Track& keys = scene.data().tracks.at(track);
    ASSERT_EQ(keys.keyCount, 11);
    Transform last;
    std::memcpy(static_cast<void*>(&last), &keys.values[15 * 10], sizeof last);
    last.rotation = last.rotation.inverse();
    last.stretchRotation = last.stretchRotation.inverse();
    const Vector3 x = last.toWorldMatrix().transformPoint({1, 0, 0});
    EXPECT_NEAR(x.x, 0, 1e-4f);
    EXPECT_NEAR(x.y, 0, 1e-4f);
    EXPECT_NEAR(x.z, 5 - 2, 1e-4f); // stretched to 2 along its own x, then turned to -z
}

} // namespace
} // namespace KAZ::demo
