/*
 * Stateless lookups over the shared graphics enumerations: semantic names, format sizes, how many
 * values a render state accepts, and the table a device starts from. The last two work as a pair.
 * A device first fills its array with the defaults, then checks later writes against the value
 * count, as RecordingGraphicsDevice does in resetState and setRenderState.
 */
#include "platform/gpu/GraphicsTypes.h"

#include <algorithm>
#include <cstring>

namespace KAZ::platform {

const char* usageName(DeclUsage usage) {
    switch (usage) {
    case DeclUsage::Position:
        return "POSITION";
    case DeclUsage::BlendWeight:
        return "BLENDWEIGHT";
    case DeclUsage::BlendIndices:
        return "BLENDINDICES";
    case DeclUsage::Normal:
        return "NORMAL";
    case DeclUsage::PSize:
        return "PSIZE";
    case DeclUsage::TexCoord:
        return "TEXCOORD";
    case DeclUsage::Tangent:
        return "TANGENT";
    case DeclUsage::Binormal:
        return "BINORMAL";
    case DeclUsage::TessFactor:
        return "TESSFACTOR";
    case DeclUsage::PositionT:
        return "POSITIONT";
    case DeclUsage::Color:
        return "COLOR";
    case DeclUsage::Fog:
        return "FOG";
    case DeclUsage::Depth:
        return "DEPTH";
    case DeclUsage::Sample:
        return "SAMPLE";
    }
    // Reached when an integer outside the enumeration was cast to DeclUsage; the switch has no
    // default.
    return "";
}

// The unit differs by format: a 2x2 R5G6B5 image takes 2 * 2 * 2 = 8 bytes, while for DXT1 the 8
// covers a whole block of 16 pixels.
int formatBytes(Format format) {
    switch (format) {
    case Format::R5G6B5:
        return 2;
    case Format::X8R8G8B8:
    case Format::A8R8G8B8:
        return 4;
    case Format::R16F:
        return 2;
    case Format::A16B16G16R16F:
        return 8;
    case Format::DXT1:
        return 8;
    case Format::DXT3:
    case Format::DXT5:
        return 16;
    }
    // An unknown format has size 0, so a buffer size or pitch multiplied from it is 0 as well.
    return 0;
}

bool isCompressed(Format format) {
    return format == Format::DXT1 || format == Format::DXT3 || format == Format::DXT5;
}

// The enumerations start at 0 and have no gaps, so "value < count" is the full validity test.
// CullMode gives 3, which accepts 0 to 2 and refuses 3. Adding an enumerator means raising its
// count here, or devices will ignore the new value.
uint32_t renderStateValueCount(RenderState state) {
    switch (state) {
    case RenderState::FillMode:
    case RenderState::CullMode:
    case RenderState::DiffuseMaterialSource:
    case RenderState::SpecularMaterialSource:
    case RenderState::AmbientMaterialSource:
    case RenderState::EmissiveMaterialSource:
        return 3;
    case RenderState::ShadeMode:
        return 2;
    case RenderState::SrcBlend:
    case RenderState::DestBlend:
    case RenderState::SrcBlendAlpha:
    case RenderState::DestBlendAlpha:
        return 15;
    case RenderState::ZFunc:
    case RenderState::AlphaFunc:
    case RenderState::StencilFunc:
    case RenderState::CcwStencilFunc:
    case RenderState::StencilFail:
    case RenderState::StencilZFail:
    case RenderState::StencilPass:
    case RenderState::CcwStencilFail:
    case RenderState::CcwStencilZFail:
    case RenderState::CcwStencilPass:
        return 8;
    case RenderState::FogTableMode:
    case RenderState::FogVertexMode:
        return 4;
    case RenderState::BlendOp:
    case RenderState::BlendOpAlpha:
        return 5;
    // Callers must test for 0 before comparing, because no unsigned value is less than 0 and every
    // write would be refused.
    default:
        return 0;
    }
}

// The array must hold RenderStateCount entries; the parameter is really a pointer, so the size is
// not checked.
void defaultRenderStates(uint32_t states[RenderStateCount], bool depthBuffer) {
    // Zero is the default for the states not set below, such as AlphaBlendEnable. It also serves
    // for float states like FogStart, since all-zero bits are 0.0f.
    std::fill(states, states + RenderStateCount, 0u);
    auto set = [&](RenderState s, uint32_t v) { states[static_cast<size_t>(s)] = v; };
    // Float states travel as raw bits in a uint32_t, so 1.0f is stored as 0x3F800000. A plain
    // conversion would store the integer 1, which reads back as a tiny float.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    set(RenderState::ZEnable, depthBuffer ? 1 : 0);
    set(RenderState::FillMode, FillSolid);
    set(RenderState::ShadeMode, 1);
    set(RenderState::ZWriteEnable, 1);
    set(RenderState::SrcBlend, BlendOne);
    set(RenderState::DestBlend, BlendZero);
    set(RenderState::CullMode, CullCounterClockwise);
    set(RenderState::ZFunc, CompareLessEqual);
    set(RenderState::AlphaFunc, CompareAlways);
    set(RenderState::FogEnd, bits(1.0f));
    set(RenderState::FogDensity, bits(1.0f));
    set(RenderState::StencilFunc, CompareAlways);
    set(RenderState::StencilMask, 0xFFFFFFFF);
    set(RenderState::StencilWriteMask, 0xFFFFFFFF);
    set(RenderState::Clipping, 1);
    set(RenderState::Lighting, 1);
    set(RenderState::ColorVertex, 1);
    set(RenderState::LocalViewer, 1);
    set(RenderState::DiffuseMaterialSource, SourceColor1);
    set(RenderState::SpecularMaterialSource, SourceColor2);
    set(RenderState::PointSize, bits(1.0f));
    set(RenderState::PointSizeMin, bits(1.0f));
    set(RenderState::PointSizeMax, bits(64.0f));
    set(RenderState::PointScaleA, bits(1.0f));
    set(RenderState::ColorWriteEnable, 0xF);
    set(RenderState::CcwStencilFunc, CompareAlways);
    set(RenderState::ColorWriteEnable1, 0xF);
    set(RenderState::ColorWriteEnable2, 0xF);
    set(RenderState::ColorWriteEnable3, 0xF);
    set(RenderState::BlendFactor, 0xFFFFFFFF);
    set(RenderState::SrcBlendAlpha, BlendOne);
    set(RenderState::DestBlendAlpha, BlendZero);
}

} // namespace KAZ::platform
