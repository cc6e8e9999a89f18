// The light scissor against the sphere's sampled projection: the rectangle must hold every
// pixel the sphere covers and little more, wherever the sphere lies (ahead, beside the camera
// across the eye plane, behind it, around the eye).

#include "renderer/LightScissor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace KAZ {
namespace {

constexpr int W = 800;
constexpr int H = 600;

struct PixelBox {
    int left, top, right, bottom; // half-open
};

// The pixels covered by the sphere, from points sampled densely on its surface and projected
// as the camera projects them (view space looks down -z; x right, y up). Nothing when no part
// lies in front of the eye; the whole screen when the eye is inside.
std::optional<PixelBox> sampledProjection(const Vector3& c, float r, float fov) {
    const double t = std::tan(fov / 2.0), tx = t * W / H;
    if (c.x * c.x + c.y * c.y + c.z * c.z <= r * r)
        return PixelBox{0, 0, W, H};
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    bool any = false;
    const int rings = 720, segments = 1440;
    const double pi = std::acos(-1.0);
    for (int i = 0; i <= rings; ++i) {
        const double theta = pi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2.0 * pi * j / segments;
            const double x = c.x + r * std::sin(theta) * std::cos(phi);
            const double y = c.y + r * std::sin(theta) * std::sin(phi);
            const double z = c.z + r * std::cos(theta);
            if (z >= -1e-6)
                continue;
            const double sx = (0.5 + 0.5 * x / (-z * tx)) * W;
            const double sy = (0.5 - 0.5 * y / (-z * t)) * H;
            minX = std::min(minX, sx), maxX = std::max(maxX, sx);
            minY = std::min(minY, sy), maxY = std::max(maxY, sy);
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    PixelBox box{static_cast<int>(std::floor(std::clamp(minX, 0.0, double(W)))),
                 static_cast<int>(std::floor(std::clamp(minY, 0.0, double(H)))),
                 static_cast<int>(std::ceil(std::clamp(maxX, 0.0, double(W)))),
                 static_cast<int>(std::ceil(std::clamp(maxY, 0.0, double(H))))};
    if (box.right <= box.left || box.bottom <= box.top)
        return std::nullopt;
    return box;
}

TEST(LightScissorTest, HoldsTheSpheresProjectionWhereverItLies) {
    const float fov = 54.0f * std::acos(-1.0f) / 180.0f;
    const Matrix4 view; // identity: the eye at the origin looking down -z
    struct Case {
        const char* name;
        Vector3 centre;
        float radius;
    };
    const Case cases[] = {
        {"small, straight ahead", {0, 0, -100}, 5},
        {"up and to the right", {40, 30, -100}, 5},
        {"large, ahead, reaching past the edges", {0, 0, -60}, 50},
        {"down and to the left, near", {-30, -20, -40}, 12},
        {"beside the camera on the right, across the eye plane", {30, 0, -2}, 10},
        {"beside the camera on the left, across the eye plane", {-30, 0, -2}, 10},
        {"above the camera, across the eye plane", {0, 25, 3}, 10},
        {"below and ahead, its centre just behind", {0, -25, 2}, 10},
        {"right and up, centre on the eye plane", {20, 15, 0}, 12},
        {"beside, mostly behind, a sliver in front", {15, 0, 8}, 10},
        {"ahead and far off to the side, beyond the screen", {300, 0, -50}, 10},
        {"eye inside the sphere", {0, 0, -5}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LightScissorRect rect = LightScissor(c.centre, view, c.radius, fov, W, H);
        const std::optional<PixelBox> sampled = sampledProjection(c.centre, c.radius, fov);
        if (!sampled) {
            // Nothing on screen: any answer that draws no wrong pixel would do, but a valid
            // rectangle must then be a sliver at the edge the bounds ran past.
            if (rect.valid) {
                EXPECT_TRUE(rect.width <= 1 || rect.height <= 1);
            }
            continue;
        }
        ASSERT_TRUE(rect.valid);
        const int left = W - rect.x - rect.width, right = W - rect.x;
        const int top = rect.y, bottom = rect.y + rect.height;
        // Holds the projection (a pixel of slack for the truncation of the bounds)...
        EXPECT_LE(left, sampled->left + 1);
        EXPECT_GE(right, sampled->right - 1);
        EXPECT_LE(top, sampled->top + 1);
        EXPECT_GE(bottom, sampled->bottom - 1);
        // ...and not much more.
        EXPECT_GE(left, sampled->left - 2);
        EXPECT_LE(right, sampled->right + 2);
        EXPECT_GE(top, sampled->top - 2);
        EXPECT_LE(bottom, sampled->bottom + 2);
    }
}

TEST(LightScissorTest, DescribedEdgeCases) {
    const float fov = 54.0f * std::acos(-1.0f) / 180.0f;
    const Matrix4 view;
    // The eye inside the sphere: the whole screen.
    const LightScissorRect inside = LightScissor({0, 0, -5}, view, 10, fov, W, H);
    EXPECT_TRUE(inside.valid);
    EXPECT_EQ(inside.x, 0);
    EXPECT_EQ(inside.width, W);
    EXPECT_EQ(inside.height, H);
    // Bounds wholly past the far end of the horizontal fraction (a sphere off screen to the
    // left): the single column x = W - 1.
    const LightScissorRect past = LightScissor({-300, 0, -50}, view, 10, fov, W, H);
    EXPECT_TRUE(past.valid);
    EXPECT_EQ(past.x, W - 1);
    EXPECT_EQ(past.width, 1);
    // A sphere wholly behind the eye encloses no pixel: no rectangle (the light keeps no
    // scissor, as the caller does for every invalid result).
    EXPECT_FALSE(LightScissor({0, 0, 50}, view, 10, fov, W, H).valid);
    // The horizontal bound uses the aspect ratio: a sphere at the horizontal edge of an 800 x
    // 600 view with a 54-degree vertical field lies at x = 1.3333334 x tan(27 degrees) x depth.
    const float edge = 1.3333334f * std::tan(fov / 2.0f) * 100.0f;
    const LightScissorRect atEdge = LightScissor({edge, 0, -100}, view, 1, fov, W, H);
    ASSERT_TRUE(atEdge.valid);
    EXPECT_LE(atEdge.x, 1); // the mirrored x counts from the right edge
}

} // namespace
} // namespace KAZ
