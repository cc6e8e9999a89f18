/*
 * Each apply call gets its matrix from the base camera, sets it as one transform on the platform
 * device and records it in the module's automatic values. Without a platform device nothing is
 * computed or recorded.
 */
#include "render_d3d9/D3D9Camera.h"

#include "render_d3d9/D3D9Device.h"

namespace KAZ {

D3D9Camera::~D3D9Camera() = default;

void D3D9Camera::ApplyProjection() {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    if (!device)
        return;
    const Matrix4& projection = ComputeProjection();
    device->setTransform(platform::TransformType::Projection, projection.m);
    AutomaticValues& values = module.GetAutomaticValues();
    values.RecordProjection(projection);
    // Both apply calls refresh the combined matrix, so it is current whichever of them ran last.
    values.viewProjection = ComputeViewProjection();
}

void D3D9Camera::ApplyView() {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    if (!device)
        return;
    const Matrix4& view = ComputeView();
    device->setTransform(platform::TransformType::View, view.m);
    AutomaticValues& values = module.GetAutomaticValues();
    values.RecordView(view, GetPosition(), GetForward(), GetRight(), GetUp());
    values.viewProjection = ComputeViewProjection();
}

} // namespace KAZ
