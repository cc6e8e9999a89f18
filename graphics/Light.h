#pragma once

#include "graphics/Device.h"

#include <cstdint>

namespace KAZ {

// Fixed-function light record: type 0 is a point light, 1 and 2 are applied as directional.
class Light {
public:
    virtual ~Light() = default;

    int32_t type = 0;
    float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
    float direction[3] = {0.0f, 0.0f, 0.0f};
    float range = 100.0f;
    float constantAttenuation = 1.0f;
    float linearAttenuation = 0.0f;
    float quadraticAttenuation = 0.0f;
    float innerConeAngle = 0.0f;
    float outerConeAngle = 0.0f;
};

// Up to eight lights, applied together by the render module.
class LightSet : public DeviceObject {
public:
    static constexpr int MaxLights = 8;

    ~LightSet() override;
    virtual void Apply() = 0;

    // Ignored when the set is full.
    void AddLight(const Light& light);
    void ClearLights() { count = 0; }

    Light lights[MaxLights];
    int32_t count = 0;
};

} // namespace KAZ
