#pragma once

#include <cstdint>

#include "platform/window/WindowSystem.h"

// Values shared by the graphics device and its callers. Every numeric code is the engine's own
// code for the same thing (pixel formats, element types, semantics, primitive types, the 67
// render-state indices and their value encodings, texture-stage operations and arguments,
// address modes), so the render module passes the engine's values through unchanged.
namespace KAZ::platform {

enum class Format : int32_t {
    R5G6B5 = 0,
    X8R8G8B8 = 1,
    A8R8G8B8 = 2,
    R16F = 3,
    A16B16G16R16F = 4,
    DXT1 = 5,
    DXT3 = 6,
    DXT5 = 7,
};

enum class DepthStencilFormat : int32_t { None = 0, D16 = 1, D24X8 = 2, D24S8 = 3, D32 = 4 };

enum class PrimitiveType : int32_t {
    PointList = 0,
    LineList = 1,
    LineStrip = 2,
    TriangleList = 3,
    TriangleStrip = 4,
    TriangleFan = 5,
};

// Vertex element types: 4-byte floats, COLOR (32-bit A8R8G8B8, blue in the lowest byte, read
// as r, g, b, a in 0..1) and signed 16-bit integers read as floats.
enum class DeclType : int32_t {
    Float1 = 0,
    Float2 = 1,
    Float3 = 2,
    Float4 = 3,
    Color = 4,
    Short2 = 5,
    Short4 = 6,
};

// Semantics; the shader input of (semantic, index) is named "in_<NAME><index>".
enum class DeclUsage : uint8_t {
    Position = 0,
    BlendWeight = 1,
    BlendIndices = 2,
    Normal = 3,
    PSize = 4,
    TexCoord = 5,
    Tangent = 6,
    Binormal = 7,
    TessFactor = 8,
    PositionT = 9,
    Color = 10,
    Fog = 11,
    Depth = 12,
    Sample = 13,
};

// Upper-case semantic name used in shader inputs ("POSITION", "TEXCOORD", ...); "" if unknown.
const char* usageName(DeclUsage usage);

struct VertexElementDesc {
    uint16_t stream = 0;
    uint16_t offset = 0; // bytes from the start of the vertex in that stream
    DeclType type = DeclType::Float3;
    DeclUsage usage = DeclUsage::Position;
    uint8_t usageIndex = 0;
};

enum class BufferUsage : uint8_t { Static, Dynamic };
enum class TextureUsage : uint8_t { Static = 0, Dynamic = 1, RenderTarget = 2 };

// D3D ordering of cube faces.
enum class CubeFace : uint8_t {
    PositiveX = 0,
    NegativeX = 1,
    PositiveY = 2,
    NegativeY = 3,
    PositiveZ = 4,
    NegativeZ = 5,
};

// The 67 render states, by the engine's index.
enum class RenderState : uint32_t {
    ZEnable = 0,
    FillMode = 1,  // FillMode values
    ShadeMode = 2, // 0 flat, 1 Gouraud
    ZWriteEnable = 3,
    AlphaTestEnable = 4,
    SrcBlend = 5, // Blend values
    DestBlend = 6,
    CullMode = 7, // CullMode values
    ZFunc = 8,    // CompareFunc values
    AlphaRef = 9, // 0..255
    AlphaFunc = 10,
    AlphaBlendEnable = 11,
    FogEnable = 12,
    SpecularEnable = 13,
    FogColor = 14,     // packed A8R8G8B8
    FogTableMode = 15, // FogMode values
    FogStart = 16,     // float bit pattern
    FogEnd = 17,       // float bit pattern
    FogDensity = 18,   // float bit pattern
    RangeFogEnable = 19,
    StencilEnable = 20,
    StencilFail = 21, // StencilOp values
    StencilZFail = 22,
    StencilPass = 23,
    StencilFunc = 24,
    StencilRef = 25,
    StencilMask = 26,
    StencilWriteMask = 27,
    Clipping = 28,
    Lighting = 29,
    Ambient = 30, // packed A8R8G8B8
    FogVertexMode = 31,
    ColorVertex = 32,
    LocalViewer = 33,
    NormalizeNormals = 34,
    DiffuseMaterialSource = 35, // MaterialSource values
    SpecularMaterialSource = 36,
    AmbientMaterialSource = 37,
    EmissiveMaterialSource = 38,
    VertexBlend = 39,
    ClipPlaneEnable = 40,
    PointSize = 41, // float bit pattern
    PointSizeMin = 42,
    PointSpriteEnable = 43,
    PointScaleEnable = 44,
    PointScaleA = 45,
    PointScaleB = 46,
    PointScaleC = 47,
    PointSizeMax = 48,
    IndexedVertexBlendEnable = 49,
    ColorWriteEnable = 50, // bits: red 1, green 2, blue 4, alpha 8
    BlendOp = 51,          // BlendOp values
    ScissorTestEnable = 52,
    TwoSidedStencilMode = 53,
    CcwStencilFail = 54,
    CcwStencilZFail = 55,
    CcwStencilPass = 56,
    CcwStencilFunc = 57,
    ColorWriteEnable1 = 58,
    ColorWriteEnable2 = 59,
    ColorWriteEnable3 = 60,
    BlendFactor = 61, // packed A8R8G8B8
    DepthBias = 62,   // float bit pattern
    SeparateAlphaBlendEnable = 63,
    SrcBlendAlpha = 64,
    DestBlendAlpha = 65,
    BlendOpAlpha = 66,
};
constexpr uint32_t RenderStateCount = 67;

// The initial render states of the original API; the depth test is on when the device has a
// depth buffer.
void defaultRenderStates(uint32_t states[RenderStateCount], bool depthBuffer);

// Number of values of a render state's enumeration, 0 for states that take any value (flags,
// numbers, colours, float bit patterns).
uint32_t renderStateValueCount(RenderState state);

// Value encodings of the enumerated render states. A value outside its enumeration is ignored
// by the devices (the state keeps its previous value and effect).
enum FillMode : uint32_t { FillPoint = 0, FillWireframe = 1, FillSolid = 2 };
enum CullMode : uint32_t { CullNone = 0, CullClockwise = 1, CullCounterClockwise = 2 };
enum CompareFunc : uint32_t {
    CompareNever = 0,
    CompareLess = 1,
    CompareEqual = 2,
    CompareLessEqual = 3,
    CompareGreater = 4,
    CompareNotEqual = 5,
    CompareGreaterEqual = 6,
    CompareAlways = 7,
};
enum Blend : uint32_t {
    BlendZero = 0,
    BlendOne = 1,
    BlendSrcColor = 2,
    BlendInvSrcColor = 3,
    BlendSrcAlpha = 4,
    BlendInvSrcAlpha = 5,
    BlendDestAlpha = 6,
    BlendInvDestAlpha = 7,
    BlendDestColor = 8,
    BlendInvDestColor = 9,
    BlendSrcAlphaSat = 10,
    BlendBothSrcAlpha = 11,    // source = src alpha, destination = 1 - src alpha
    BlendBothInvSrcAlpha = 12, // source = 1 - src alpha, destination = src alpha
    BlendBlendFactor = 13,
    BlendInvBlendFactor = 14,
};
enum BlendOp : uint32_t {
    BlendOpAdd = 0,
    BlendOpSubtract = 1,
    BlendOpRevSubtract = 2,
    BlendOpMin = 3,
    BlendOpMax = 4,
};
enum StencilOp : uint32_t {
    StencilKeep = 0,
    StencilZero = 1,
    StencilReplace = 2,
    StencilIncrSat = 3,
    StencilDecrSat = 4,
    StencilInvert = 5,
    StencilIncr = 6,
    StencilDecr = 7,
};
enum FogMode : uint32_t { FogNone = 0, FogExp = 1, FogExp2 = 2, FogLinear = 3 };
enum MaterialSource : uint32_t { SourceMaterial = 0, SourceColor1 = 1, SourceColor2 = 2 };

// Sampler states, set per sampler index 0..15.
enum class SamplerState : uint8_t {
    AddressU = 0, // AddressMode values
    AddressV = 1,
    AddressW = 2,
    MagFilter = 3, // TextureFilter values
    MinFilter = 4,
    MipFilter = 5,
    MaxAnisotropy = 6, // 1..16
    BorderColor = 7,   // packed A8R8G8B8
};
enum AddressMode : uint32_t {
    AddressWrap = 0,
    AddressMirror = 1,
    AddressClamp = 2,
    AddressBorder = 3,
    AddressMirrorOnce = 4,
};
enum TextureFilter : uint32_t {
    FilterNone = 0, // as a mip filter: level 0 only
    FilterPoint = 1,
    FilterLinear = 2,
    FilterAnisotropic = 3,
};

// Fixed-function texture-stage states, per stage 0..7.
enum class StageState : uint8_t {
    ColorOp = 0,   // StageOp values
    ColorArg0 = 1, // StageArg values (arg 0 is kept; no engine operation reads it)
    ColorArg1 = 2,
    ColorArg2 = 3,
    AlphaOp = 4,
    AlphaArg0 = 5,
    AlphaArg1 = 6,
    AlphaArg2 = 7,
    ResultArg = 8,              // StageArgCurrent or StageArgTemp
    TexCoordIndex = 9,          // coordinate set in the low 16 bits | TexCoordGen
    TextureTransformFlags = 10, // TextureTransform values
};
enum StageOp : uint32_t {
    OpDisable = 0,
    OpSelectArg1 = 1,
    OpSelectArg2 = 2,
    OpModulate = 3,
    OpModulate2x = 4,
    OpModulate4x = 5,
    OpAdd = 6,
    OpAddSigned = 7,
    OpAddSigned2x = 8,
    OpSubtract = 9,
    OpAddSmooth = 10, // any other value: modulate
};
enum StageArg : uint32_t {
    ArgDiffuse = 0,
    ArgCurrent = 1,
    ArgTexture = 2,
    ArgSpecular = 3,
    ArgTemp = 4, // other low bytes: diffuse
    ArgComplement = 0x200,
};
enum TexCoordGen : uint32_t {
    TexCoordPassThru = 0,
    TexCoordCameraSpaceNormal = 0x10000,
    TexCoordCameraSpacePosition = 0x20000,
    TexCoordCameraSpaceReflection = 0x30000,
    TexCoordSphereMap = 0x40000,
};
enum TextureTransform : uint32_t {
    TextureTransformDisable = 0,
    TextureTransformCount1 = 1,
    TextureTransformCount2 = 2,
    TextureTransformCount3 = 3,
    TextureTransformCount4 = 4,
    TextureTransformProjected = 256, // alone: the full 4D transform, divided by its last component
};

enum class TransformType : uint8_t {
    World = 0,
    View = 1,
    Projection = 2,
    Texture0 = 3, // Texture0 + stage, stages 0..7
};

struct ColorValue {
    float r = 0, g = 0, b = 0, a = 0;
};

struct MaterialDesc {
    ColorValue diffuse{1, 1, 1, 1};
    ColorValue ambient{1, 1, 1, 1};
    ColorValue specular;
    ColorValue emissive;
    float power = 1.0f;
};

enum class LightType : uint8_t { Point = 0, Directional = 1, Spot = 2 };

struct LightDesc {
    LightType type = LightType::Point;
    ColorValue diffuse{1, 1, 1, 1};
    ColorValue specular;
    ColorValue ambient;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    float range = 100.0f;
    float falloff = 0.0f;
    float attenuation0 = 1.0f;
    float attenuation1 = 0.0f;
    float attenuation2 = 0.0f;
    float theta = 0.0f; // inner cone angle, radians
    float phi = 0.0f;   // outer cone angle, radians
};

// Pixels from the top-left corner; right and bottom exclusive.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum ClearFlags : uint32_t { ClearTarget = 1, ClearZBuffer = 2, ClearStencil = 4 };

enum class VertexProcessing : uint8_t { Hardware, Software };

struct PresentParameters {
    int32_t backBufferWidth = 0;
    int32_t backBufferHeight = 0;
    Format backBufferFormat = Format::X8R8G8B8; // R5G6B5 or X8R8G8B8
    int32_t multisampleType = 0;                // 0 = none, else samples per pixel
    WindowHandle window = 0;
    bool windowed = true;
    DepthStencilFormat depthStencil = DepthStencilFormat::None; // None = no depth buffer
    int32_t refreshRate = 0;                                    // fullscreen only; 0 = any
    bool vsync = false;
};

struct LockedRect {
    uint8_t* bits = nullptr; // null when the lock failed
    int32_t pitch = 0;       // bytes per row
};

struct LockedBox {
    uint8_t* bits = nullptr;
    int32_t rowPitch = 0;
    int32_t slicePitch = 0;
};

// Shader model of the adapter, as major and minor numbers.
struct ShaderModel {
    int32_t vertexMajor = 0, vertexMinor = 0;
    int32_t pixelMajor = 0, pixelMinor = 0;
};

// Bytes per pixel of an uncompressed format, or bytes per 4x4 block of a DXT one.
int formatBytes(Format format);
bool isCompressed(Format format);

} // namespace KAZ::platform
