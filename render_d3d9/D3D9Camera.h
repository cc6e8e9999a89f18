#pragma once

#include "graphics/Camera.h"

namespace KAZ {

// Hands the camera's matrices to the platform device and records them, with the camera
// vectors, for automatic program parameters.
class D3D9Camera final : public Camera {
public:
    ~D3D9Camera() override;

    void ApplyProjection() override;
    void ApplyView() override;
};

} // namespace KAZ
