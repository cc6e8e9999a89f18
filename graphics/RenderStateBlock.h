#pragma once

#include "graphics/Device.h"

#include <cstdint>

namespace KAZ {

// Engine render-state indices, in the order of the platform states they stand for.
enum class RenderState : int32_t {
    DepthTest = 0,
    FillMode = 1,
    ShadeMode = 2,
    DepthWrite = 3,
    AlphaTest = 4,
    SourceBlend = 5,
    DestinationBlend = 6,
    CullMode = 7,
    DepthCompare = 8,
    AlphaReference = 9,
    AlphaCompare = 10,
    AlphaBlend = 11,
    Fog = 12,
    Specular = 13,
    FogColor = 14,
    PixelFogMode = 15,
    FogStart = 16,
    FogEnd = 17,
    FogDensity = 18,
    RangeFog = 19,
    Stencil = 20,
    StencilFail = 21,
    StencilDepthFail = 22,
    StencilPass = 23,
    StencilCompare = 24,
    StencilReference = 25,
    StencilMask = 26,
    StencilWriteMask = 27,
    Clipping = 28,
    Lighting = 29,
    Ambient = 30,
    VertexFogMode = 31,
    VertexColor = 32,
    LocalViewer = 33,
    NormalizeNormals = 34,
    DiffuseMaterialSource = 35,
    SpecularMaterialSource = 36,
    AmbientMaterialSource = 37,
    EmissiveMaterialSource = 38,
    VertexBlend = 39,
    ClipPlanes = 40,
    PointSize = 41,
    PointSizeMin = 42,
    PointSprites = 43,
    PointScaling = 44,
    PointScaleA = 45,
    PointScaleB = 46,
    PointScaleC = 47,
    PointSizeMax = 48,
    IndexedVertexBlend = 49,
    ColorWriteMask = 50,
    BlendOperation = 51,
    ScissorTest = 52,
    TwoSidedStencil = 53,
    BackStencilFail = 54,
    BackStencilDepthFail = 55,
    BackStencilPass = 56,
    BackStencilCompare = 57,
    ColorWriteMask1 = 58,
    ColorWriteMask2 = 59,
    ColorWriteMask3 = 60,
    BlendFactor = 61,
    DepthBias = 62,
    SeparateAlphaBlend = 63,
    AlphaSourceBlend = 64,
    AlphaDestinationBlend = 65,
    AlphaBlendOperation = 66,
};

constexpr int RenderStateCount = 67;

// How a state's 32-bit value is read: unchanged (booleans, numbers, packed colours, float bit
// patterns) or as one of the enumerations below.
enum class RenderStateValue : int32_t {
    Raw,
    Fill,
    Shade,
    Blend,
    Cull,
    Compare,
    StencilOp,
    Fog,
    BlendOp,
    MaterialSource,
};

// The value kind of a state index; Raw for indices outside 0-66.
RenderStateValue GetRenderStateValue(int index);
// The platform name of a state ("ZENABLE", ...), or null outside 0-66.
const char* GetRenderStateName(int index);
// Number of values of an enumeration (0 for Raw): a value at or above it becomes 0.
uint32_t GetRenderStateValueCount(RenderStateValue kind);
// The value the platform state gets: raw values unchanged, enumerated values outside their
// enumeration 0.
uint32_t CheckedRenderStateValue(int index, uint32_t value);

enum class FillMode : uint32_t { Point = 0, Wireframe = 1, Solid = 2 };
enum class ShadeMode : uint32_t { Flat = 0, Gouraud = 1 };
enum class BlendFactor : uint32_t {
    Zero = 0,
    One = 1,
    SourceColor = 2,
    InverseSourceColor = 3,
    SourceAlpha = 4,
    InverseSourceAlpha = 5,
    DestinationAlpha = 6,
    InverseDestinationAlpha = 7,
    DestinationColor = 8,
    InverseDestinationColor = 9,
    SourceAlphaSaturated = 10,
    BothSourceAlpha = 11,
    BothInverseSourceAlpha = 12,
    BlendFactor = 13,
    InverseBlendFactor = 14,
};
enum class CullMode : uint32_t { None = 0, Clockwise = 1, CounterClockwise = 2 };
enum class CompareFunc : uint32_t {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};
enum class StencilOp : uint32_t {
    Keep = 0,
    Zero = 1,
    Replace = 2,
    IncrementSaturated = 3,
    DecrementSaturated = 4,
    Invert = 5,
    Increment = 6,
    Decrement = 7,
};
enum class FogMode : uint32_t { None = 0, Exponential = 1, ExponentialSquared = 2, Linear = 3 };
enum class BlendOp : uint32_t {
    Add = 0,
    Subtract = 1,
    ReverseSubtract = 2,
    Minimum = 3,
    Maximum = 4,
};
enum class MaterialSource : uint32_t { Material = 0, Color1 = 1, Color2 = 2 };

// A set of render states; only states whose flag is set are applied (by the render module,
// in index order).
class RenderStateBlock : public DeviceObject {
public:
    ~RenderStateBlock() override;
    virtual void Apply() = 0;

    // Indices outside 0-66 are ignored.
    void SetRenderState(int index, uint32_t value);
    void SetRenderState(RenderState state, uint32_t value) {
        SetRenderState(static_cast<int>(state), value);
    }
    template <typename E> void SetRenderState(RenderState state, E value) {
        SetRenderState(static_cast<int>(state), static_cast<uint32_t>(value));
    }
    void SetRenderStateColor(int index, float red, float green, float blue, float alpha);
    // Stores the bit pattern of a float (fog start, point size, ...).
    void SetRenderStateFloat(int index, float value);
    // Clears the flag, so the state is no longer applied.
    void UnsetRenderState(int index);

    uint32_t values[RenderStateCount] = {};
    bool isSet[RenderStateCount] = {};
};

} // namespace KAZ
