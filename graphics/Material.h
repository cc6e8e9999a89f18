#pragma once

#include "graphics/Device.h"

namespace KAZ {

// Fixed-function material. Colours are red, green, blue, alpha. The render module applies it.
class Material : public DeviceObject {
public:
    ~Material() override;
    virtual void Apply() = 0;

    float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float specular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float emissive[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float power = 1.0f;
};

} // namespace KAZ
