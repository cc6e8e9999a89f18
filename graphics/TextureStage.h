#pragma once

#include "core/Math.h"
#include "graphics/Device.h"
#include "graphics/GpuProgram.h"

#include <cstdint>

namespace KAZ {

class Texture;

// Texture-coordinate generation of a stage: 0 off, 1 projected coordinates, 2-5 the generated
// camera-space normal, position, reflection vector or sphere map.
enum class TexCoordGeneration : uint32_t {
    None = 0,
    Projected = 1,
    CameraSpaceNormal = 2,
    CameraSpacePosition = 3,
    CameraSpaceReflection = 4,
    SphereMap = 5,
};

// One fixed-function texture stage. Operations and arguments are the platform's codes, passed
// through unchanged. Only items whose flag is set are applied.
class TextureStage {
public:
    void SetTexture(Texture* value);
    void SetAddress(AddressMode u, AddressMode v, AddressMode w);
    void SetFilter(FilterMode mode, uint32_t maximumAnisotropy);
    void SetColorOp(uint32_t operation, uint32_t argument1, uint32_t argument2);
    void SetAlphaOp(uint32_t operation, uint32_t argument1, uint32_t argument2);
    void SetTexCoordIndex(uint32_t index);

    Texture* texture = nullptr;
    uint32_t texCoordIndex = 0;
    AddressMode addressU = AddressMode::Wrap;
    AddressMode addressV = AddressMode::Wrap;
    AddressMode addressW = AddressMode::Wrap;
    FilterMode filterMode = FilterMode::Point;
    uint32_t maximumAnisotropy = 0;
    uint32_t colorOp = 0;
    uint32_t colorArgument0 = 0;
    uint32_t colorArgument1 = 0;
    uint32_t colorArgument2 = 0;
    uint32_t alphaOp = 0;
    uint32_t alphaArgument0 = 0;
    uint32_t alphaArgument1 = 0;
    uint32_t alphaArgument2 = 0;
    uint32_t resultArgument = 0;
    TexCoordGeneration texCoordGeneration = TexCoordGeneration::None;
    Matrix4 transform;

    bool setTexture = false;
    bool setAddress = false;
    bool setFilter = false;
    bool setColorOp = false;
    bool setColorArguments = false;
    bool setColorArgument0 = false;
    bool setAlphaOp = false;
    bool setAlphaArguments = false;
    bool setAlphaArgument0 = false;
    bool setResultArgument = false;
    bool setTexCoordGeneration = false;
    bool setTransform = false;
    bool setTexCoordIndex = false;
};

// Up to eight stages, applied together by the render module.
class TextureStageSet : public DeviceObject {
public:
    static constexpr int MaxStages = 8;

    ~TextureStageSet() override;
    virtual void Apply() = 0;
    // Applies and reports success; kept for the interface's slot order.
    virtual bool ApplyChecked();

    // Ignored when the set is full.
    void AddStage(const TextureStage& stage);
    void ClearStages() { count = 0; }

    TextureStage stages[MaxStages];
    int32_t count = 0;
};

} // namespace KAZ
