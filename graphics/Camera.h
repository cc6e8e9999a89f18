#pragma once

#include "core/Math.h"
#include "graphics/Device.h"

#include <cstdint>

namespace KAZ {

// Frustum plane (a, b, c, d): unit normal (a, b, c); a point's signed distance is
// a*x + b*y + c*z - d, positive on the inner side.
struct Plane {
    float a = 0.0f;
    float b = 1.0f;
    float c = 0.0f;
    float d = 0.0f;
};

enum FrustumTest : int32_t {
    FrustumOutside = 0,
    FrustumInside = 1,
    FrustumIntersecting = 2,
};

// One point of view: eye frame, projection, derived matrices and frustum. Created through the
// device; the render module derives from it and supplies ApplyProjection and ApplyView.
class Camera : public DeviceObject {
public:
    static constexpr int32_t CornerCount = 8;
    static constexpr int32_t PlaneCount = 6;

    ~Camera() override;

    // Hands the projection (and view x projection) to the device and records them for
    // automatic program parameters (render module).
    virtual void ApplyProjection() = 0;
    // Hands the view to the device and records it, its inverse, the eye vectors and view x
    // projection (render module).
    virtual void ApplyView() = 0;

    // Field of view in degrees, full vertical angle. Clears the infinite-far-plane flag.
    void SetPerspective(float fieldOfView, float aspect, float nearPlane, float farPlane);
    void SetOrthographic(float extentA, float extentB, float nearPlane, float farPlane);
    // With the flag, the perspective projection has no far plane (and the field of view
    // applies horizontally).
    void SetInfiniteFarPlane(bool infinite) { infiniteFarPlane = infinite; }

    // Frame looking from `eye` at `target`, rolled by `roll` radians about the view direction.
    // Forward is normalize(eye - target): the camera looks down -forward, as scene cameras do.
    void LookAt(const float eye[3], const float target[3], const float upHint[3], float roll);
    // Copies the four vectors as they are (no normalisation).
    void SetFrame(const float position[3], const float right[3], const float forward[3],
                  const float up[3]);

    const Matrix4& ComputeView();
    const Matrix4& ComputeProjection();
    // view x projection, both recomputed first.
    const Matrix4& ComputeViewProjection();

    // Recomputes view x projection, the frustum corners and planes. Call after the camera moved
    // and before the tests.
    void UpdateFrustum();
    // FrustumOutside, FrustumInside or FrustumIntersecting.
    int32_t TestSphere(const float centre[3], float radius) const;
    // False only when the box (placed by `world`) is certainly outside the frustum.
    bool TestBox(const Matrix4& world, const float boxMin[3], const float boxMax[3]) const;

    float GetFieldOfView() const { return fieldOfView; }
    float GetAspect() const { return aspect; }
    float GetNear() const { return nearPlane; }
    float GetFar() const { return farPlane; }
    bool IsInfiniteFarPlane() const { return infiniteFarPlane; }
    float GetExtentA() const { return extentA; }
    float GetExtentB() const { return extentB; }
    bool IsPerspective() const { return perspective; }
    const Vector3& GetPosition() const { return position; }
    const Vector3& GetRight() const { return right; }
    const Vector3& GetUp() const { return up; }
    const Vector3& GetForward() const { return forward; }
    const Vector3& GetCorner(int32_t index) const { return corners[index]; }
    const Plane& GetPlane(int32_t index) const { return planes[index]; }
    const Matrix4& GetViewMatrix() const { return view; }
    const Matrix4& GetProjectionMatrix() const { return projection; }
    const Matrix4& GetViewProjectionMatrix() const { return viewProjection; }

private:
    float fieldOfView = 45.0f;
    float aspect = 4.0f / 3.0f;
    float nearPlane = 1.0f;
    bool infiniteFarPlane = false;
    float farPlane = 1000.0f;
    float extentA = 8.0f / 3.0f;
    float extentB = 2.0f;
    bool perspective = true;
    Vector3 position;
    Vector3 right;
    Vector3 up;
    Vector3 forward;
    Vector3 corners[CornerCount];
    Plane planes[PlaneCount];
    Matrix4 view;
    Matrix4 projection;
    Matrix4 viewProjection;
};

} // namespace KAZ
