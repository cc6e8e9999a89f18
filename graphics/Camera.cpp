/*
 * Turns a point of view, given as an eye frame and lens settings, into matrices and a frustum for
 * visibility tests. The setters store the frame and the settings; matrices are derived when a
 * Compute method is called, and each result stays in a member until the next call. UpdateFrustum
 * runs the whole chain: view, projection, their product, its inverse, the eight corners and from
 * those the six planes. The sphere and box tests read nothing but the planes, so they answer for
 * the camera as it was at the last UpdateFrustum. Matrices act on row vectors, with the
 * translation in m[12] to m[14].
 */
#include "graphics/Camera.h"

#include <cmath>

#include "core/Simd.h"

namespace KAZ {

namespace {

Vector3 toVector(const float v[3]) {
    return {v[0], v[1], v[2]};
}

// The normal is the cross product of the edges from a to c and from b to c, so swapping a and b
// turns the plane's inner side around. d is the normal's dot product with a: a normal of (0, 0,
// -1) through (0, 0, -1) gives d = 1, and a point at z = -5 is then at distance 5 - 1 = 4.
Plane planeThrough(const Vector3& a, const Vector3& b, const Vector3& c) {
    const Vector3 e1 = normalize(subtract(c, a));
    const Vector3 e2 = normalize(subtract(c, b));
    const Vector3 n = normalize(cross(e1, e2));
    Plane plane{n.x, n.y, n.z, dot(n, a)};
    const float l = length(n);
    if (l != 0.0f)
        plane.d /= l;
    return plane;
}

float distance(const Plane& plane, const Vector3& p) {
    return plane.a * p.x + plane.b * p.y + plane.c * p.z - plane.d;
}

} // namespace

Camera::~Camera() = default;

// Since the flag is cleared here, SetInfiniteFarPlane(true) has to come after this call to take
// effect.
void Camera::SetPerspective(float newFieldOfView, float newAspect, float newNear, float newFar) {
    fieldOfView = newFieldOfView;
    aspect = newAspect;
    nearPlane = newNear;
    farPlane = newFar;
    perspective = true;
    infiniteFarPlane = false;
}

// The infinite-far-plane flag keeps its value but has no influence while the projection is
// orthographic.
void Camera::SetOrthographic(float newExtentA, float newExtentB, float newNear, float newFar) {
    extentA = newExtentA;
    extentB = newExtentB;
    nearPlane = newNear;
    farPlane = newFar;
    perspective = false;
}

void Camera::LookAt(const float eye[3], const float target[3], const float upHint[3], float roll) {
    position = toVector(eye);
    // The view looks down -forward (the projection keeps points of negative view z), as the
    // scene's cameras do: forward points from the target back to the eye.
    forward = normalize(subtract(position, toVector(target)));
    // The hint need not be perpendicular to forward, but must not be parallel to it, or the cross
    // product has no direction. An eye at (0, 0, 5) looking at the origin with hint (0, 1, 0) gets
    // forward (0, 0, 1), right (1, 0, 0) and up (0, 1, 0).
    right = normalize(cross(toVector(upHint), forward));
    up = cross(forward, right);
    // Roll about the view direction, applied also for 0.
    const Vector3 axis = normalize(forward);
    // A quaternion takes the sine and cosine of half the angle. Forward is the axis itself, so
    // turning right and up is enough.
    const float s = std::sin(roll / 2.0f);
    const Quaternion q{axis.x * s, axis.y * s, axis.z * s, std::cos(roll / 2.0f)};
    up = q.rotate(up);
    right = q.rotate(right);
}

// Forward comes before up in the parameters. ComputeView relies on the three directions being
// perpendicular unit vectors.
void Camera::SetFrame(const float newPosition[3], const float newRight[3],
                      const float newForward[3], const float newUp[3]) {
    position = toVector(newPosition);
    right = toVector(newRight);
    forward = toVector(newForward);
    up = toVector(newUp);
}

const Matrix4& Camera::ComputeView() {
    float* m = view.m;
    m[0] = right.x;
    m[1] = up.x;
    m[2] = forward.x;
    m[3] = 0.0f;
    m[4] = right.y;
    m[5] = up.y;
    m[6] = forward.y;
    m[7] = 0.0f;
    m[8] = right.z;
    m[9] = up.z;
    m[10] = forward.z;
    m[11] = 0.0f;
    // Moves the eye to the origin, measured along its own axes. With the eye at (0, 0, 5) and
    // forward (0, 0, 1), m[14] is -5, so the world origin gets view z -5, in front of the camera.
    m[12] = -dot(position, right);
    m[13] = -dot(position, up);
    m[14] = -dot(position, forward);
    m[15] = 1.0f;
    return view;
}

const Matrix4& Camera::ComputeProjection() {
    float* m = projection.m;
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0f;
    if (perspective) {
        // cot(fov / 2), written the way the shaders' matrices were always produced.
        const double pi = std::acos(-1.0);
        // -tan(x + pi/2) equals cot(x). A field of view of 90 degrees gives x = pi/4 and a scale
        // of 1.
        const float yScale =
            static_cast<float>(-std::tan(pi * static_cast<double>(fieldOfView) / 360.0 + pi / 2.0));
        if (infiniteFarPlane) {
            m[0] = yScale;
            // Here y is scaled up by the aspect instead of x being scaled down, which makes the
            // angle horizontal.
            m[5] = yScale * aspect;
            m[10] = -1.0f;
            m[11] = -1.0f;
            m[14] = -2.0f * nearPlane;
        } else {
            m[0] = yScale / aspect;
            m[5] = yScale;
            // Depth runs from 0 at the near plane to 1 at the far plane after the division by w =
            // -z. For near 1 and far 5, m[10] and m[14] are both -1.25: view z -1 gives 0 / 1 = 0,
            // view z -5 gives 5 / 5 = 1.
            m[10] = farPlane / (nearPlane - farPlane);
            m[11] = -1.0f;
            m[14] = nearPlane * farPlane / (nearPlane - farPlane);
        }
    } else {
        // extentB spans x and extentA spans y, each as a full size: with extentB = 2, x from -1 to
        // 1 fills the clip range.
        m[0] = 2.0f / extentB;
        m[5] = 2.0f / extentA;
        m[10] = 1.0f / (farPlane - nearPlane);
        m[14] = nearPlane / (nearPlane - farPlane);
        m[15] = 1.0f;
    }
    return projection;
}

const Matrix4& Camera::ComputeViewProjection() {
    // View comes first in the product because points are row vectors multiplied from the left.
    viewProjection = ComputeView().multiply(ComputeProjection());
    return viewProjection;
}

void Camera::UpdateFrustum() {
    Matrix4 inverse = ComputeViewProjection();
    inverse.invert(); // a singular matrix stays as it is
    // The index bits choose the side: 1 for x, 2 for y, 4 for z. Corner 5 is therefore (1, -1, 1),
    // and the plane list below depends on this numbering.
    static constexpr float clipBox[CornerCount][3] = {{-1, -1, 0}, {1, -1, 0},  {-1, 1, 0},
                                                      {1, 1, 0},   {-1, -1, 1}, {1, -1, 1},
                                                      {-1, 1, 1},  {1, 1, 1}};
    for (int32_t i = 0; i < CornerCount; ++i) {
        const float in[4] = {clipBox[i][0], clipBox[i][1], clipBox[i][2], 1.0f};
        float out[4];
        inverse.transform(in, out);
        // Avoids dividing by zero, which a far corner can lead to when the projection has no far
        // plane.
        const float w = out[3] != 0.0f ? out[3] : 1.0f;
        corners[i] = {out[0] / w, out[1] / w, out[2] / w};
    }
    const Vector3* c = corners;
    // The order of the corners sets the side each normal points to. For a perspective view with a
    // LookAt frame all six point inwards, as the tests need.
    planes[0] = planeThrough(c[2], c[1], c[0]); // near
    planes[1] = planeThrough(c[5], c[7], c[6]); // far
    planes[2] = planeThrough(c[4], c[6], c[2]); // left
    planes[3] = planeThrough(c[5], c[3], c[7]); // right
    planes[4] = planeThrough(c[6], c[3], c[2]); // top
    planes[5] = planeThrough(c[4], c[0], c[1]); // bottom
}

// The first plane no further inside than the radius decides, and later planes are not looked at.
// With radius 2, distance 5 moves on to the next plane, 1 gives intersecting and -3 outside; a
// distance of exactly 2 or -2 counts as intersecting.
int32_t Camera::TestSphere(const float centre[3], float radius) const {
    const Vector3 p = toVector(centre);
    for (const Plane& plane : planes) {
        const float dist = distance(plane, p);
        if (dist <= radius)
            return dist < -radius ? FrustumOutside : FrustumIntersecting;
    }
    return FrustumInside;
}

#if KAZ_SSE
namespace {

// The box test's kernels. Each lane holds one corner (corner bits: x 1, y 2, z 4) and does the
// scalar form's operations in its order: the corner as a point times `world`, then
// a x + b y + c z - d per plane. A corner inside every plane rules out a plane with every corner
// outside, so the box is outside exactly when some plane has all eight corners outside it.

__attribute__((target("avx"))) bool boxOutsideAPlaneAvx(const Plane* planes, const Matrix4& world,
                                                        const float lo[3], const float hi[3]) {
    const float* m = world.m;
    const __m256 x = _mm256_setr_ps(lo[0], hi[0], lo[0], hi[0], lo[0], hi[0], lo[0], hi[0]);
    const __m256 y = _mm256_setr_ps(lo[1], lo[1], hi[1], hi[1], lo[1], lo[1], hi[1], hi[1]);
    const __m256 z = _mm256_setr_ps(lo[2], lo[2], lo[2], lo[2], hi[2], hi[2], hi[2], hi[2]);
    __m256 p[3];
    for (int c = 0; c < 3; ++c)
        p[c] =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(m[c])),
                                                      _mm256_mul_ps(y, _mm256_set1_ps(m[4 + c]))),
                                        _mm256_mul_ps(z, _mm256_set1_ps(m[8 + c]))),
                          _mm256_set1_ps(m[12 + c]));
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t i = 0; i < Camera::PlaneCount; ++i) {
        const Plane& plane = planes[i];
        const __m256 dist =
            _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(plane.a), p[0]),
                                                      _mm256_mul_ps(_mm256_set1_ps(plane.b), p[1])),
                                        _mm256_mul_ps(_mm256_set1_ps(plane.c), p[2])),
                          _mm256_set1_ps(plane.d));
        // The mask has one bit per corner. A corner exactly on the plane, or one with a NaN
        // distance, does not compare as less than zero, so it keeps the box from being ruled out
        // by this plane.
        if (_mm256_movemask_ps(_mm256_cmp_ps(dist, zero, _CMP_LT_OQ)) == 0xFF)
            return true;
    }
    return false;
}

bool boxOutsideAPlaneSse(const Plane* planes, const Matrix4& world, const float lo[3],
                         const float hi[3]) {
    // Corners 0-3 and 4-7 as two groups of four lanes.
    const float* m = world.m;
    const __m128 x = _mm_setr_ps(lo[0], hi[0], lo[0], hi[0]);
    const __m128 y = _mm_setr_ps(lo[1], lo[1], hi[1], hi[1]);
    __m128 p[2][3];
    for (int half = 0; half < 2; ++half) {
        // The two halves share x and y and differ in z alone.
        const __m128 z = _mm_set1_ps(half == 0 ? lo[2] : hi[2]);
        for (int c = 0; c < 3; ++c)
            p[half][c] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(m[c])),
                                                          _mm_mul_ps(y, _mm_set1_ps(m[4 + c]))),
                                               _mm_mul_ps(z, _mm_set1_ps(m[8 + c]))),
                                    _mm_set1_ps(m[12 + c]));
    }
    const __m128 zero = _mm_setzero_ps();
    for (int32_t i = 0; i < Camera::PlaneCount; ++i) {
        const Plane& plane = planes[i];
        const __m128 a = _mm_set1_ps(plane.a), b = _mm_set1_ps(plane.b);
        const __m128 c = _mm_set1_ps(plane.c), d = _mm_set1_ps(plane.d);
        int outside = 0xF;
        for (int half = 0; half < 2; ++half) {
            const __m128 dist = _mm_sub_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, p[half][0]), _mm_mul_ps(b, p[half][1])),
                           _mm_mul_ps(c, p[half][2])),
                d);
            // Keeps the lanes outside in both halves: 0xF and 0x7 leave 0x7, so one corner inside
            // is enough to spare the box.
            outside &= _mm_movemask_ps(_mm_cmplt_ps(dist, zero));
        }
        if (outside == 0xF)
            return true;
    }
    return false;
}

} // namespace
#endif

// A box beyond a frustum edge may have no single plane with all its corners outside, and is then
// reported as visible.
bool Camera::TestBox(const Matrix4& world, const float boxMin[3], const float boxMax[3]) const {
#if KAZ_SSE
    // The AVX kernel is compiled for that instruction set by its own attribute, so it must run
    // only where useAvx() allows it.
    return simd::useAvx() ? !boxOutsideAPlaneAvx(planes, world, boxMin, boxMax)
                          : !boxOutsideAPlaneSse(planes, world, boxMin, boxMax);
#else
    // One bit per plane, all six set at first. Each corner keeps the bits of the planes it is
    // outside of: codes 000101 and 000100 leave 000100, so plane 2 has both corners outside. A bit
    // that survives all eight corners puts the box outside.
    uint32_t common = 0x3F;
    for (int32_t corner = 0; corner < CornerCount; ++corner) {
        const Vector3 local{(corner & 1) ? boxMax[0] : boxMin[0],
                            (corner & 2) ? boxMax[1] : boxMin[1],
                            (corner & 4) ? boxMax[2] : boxMin[2]};
        const Vector3 p = world.transformPoint(local);
        uint32_t code = 0;
        for (int32_t i = 0; i < PlaneCount; ++i)
            if (distance(planes[i], p) < 0.0f)
                code |= 1u << i;
        if (code == 0)
            return true;
        common &= code;
    }
    return common == 0;
#endif
}

} // namespace KAZ
