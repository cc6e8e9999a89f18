#pragma once

#include "graphics/Light.h"
#include "graphics/Material.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"

namespace KAZ {

// The fixed-function state objects applied to the platform device.

class D3D9Material final : public Material {
public:
    ~D3D9Material() override;
    void Apply() override;
};

// Sets and enables lights 0 to count - 1 and disables light `count`.
class D3D9LightSet final : public LightSet {
public:
    ~D3D9LightSet() override;
    void Apply() override;
};

// Sets every flagged state in index order; enumerated values outside their enumeration are 0.
class D3D9RenderStateBlock final : public RenderStateBlock {
public:
    ~D3D9RenderStateBlock() override;
    void Apply() override;
};

// Sets the flagged items of each stage; when the stage count differs from the previous set's,
// the stage after the last one is disabled.
class D3D9TextureStageSet final : public TextureStageSet {
public:
    ~D3D9TextureStageSet() override;
    void Apply() override;
};

} // namespace KAZ
