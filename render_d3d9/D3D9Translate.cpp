/*
 * Maps the engine's codes to the platform device's values, without state and without touching the
 * device. Most functions choose by switch and end in a fallback that catches codes outside the
 * enumeration, so callers get a usable value instead of an error. Vertex element codes are cast
 * because both sides share their numbering, while cube faces go through a table because the order
 * differs. Render-state values are only checked for range.
 */
#include "render_d3d9/D3D9Translate.h"

#include "graphics/RenderStateBlock.h"

namespace KAZ::d3d9 {

platform::Format TranslateFormat(PixelFormat format) {
    switch (format) {
    case FormatR5G6B5:
        return platform::Format::R5G6B5;
    case FormatX8R8G8B8:
        return platform::Format::X8R8G8B8;
    case FormatA8R8G8B8:
        return platform::Format::A8R8G8B8;
    case FormatR16F:
        return platform::Format::R16F;
    case FormatA16B16G16R16F:
        return platform::Format::A16B16G16R16F;
    case FormatDXT1:
        return platform::Format::DXT1;
    case FormatDXT3:
        return platform::Format::DXT3;
    case FormatDXT5:
        return platform::Format::DXT5;
    }
    return platform::Format::X8R8G8B8;
}

platform::TextureUsage TranslateUsage(TextureUsage usage) {
    switch (usage) {
    case UsageDynamic:
        return platform::TextureUsage::Dynamic;
    case UsageRenderTarget:
        return platform::TextureUsage::RenderTarget;
    // Static shares its result with unknown codes through the return after the switch.
    case UsageStatic:
        break;
    }
    return platform::TextureUsage::Static;
}

// A plain cast with no range check: D3D9StreamMap::Build rejects types outside its range before
// calling this.
platform::DeclType TranslateElementType(VertexElementType type) {
    return static_cast<platform::DeclType>(type);
}

platform::DeclUsage TranslateSemantic(VertexSemantic semantic) {
    // 255 is no semantic, so the device rejects codes outside 0-13 instead of wrapping them.
    if (semantic < SemanticPosition || semantic > SemanticSample)
        return static_cast<platform::DeclUsage>(255);
    // The narrowing to a byte relies on the check above; without it, 256 would turn into 0 and
    // pass for another semantic.
    return static_cast<platform::DeclUsage>(static_cast<uint8_t>(semantic));
}

platform::PrimitiveType TranslatePrimitiveType(PrimitiveType type) {
    switch (type) {
    case PrimitivePointList:
        return platform::PrimitiveType::PointList;
    case PrimitiveLineList:
        return platform::PrimitiveType::LineList;
    case PrimitiveLineStrip:
        return platform::PrimitiveType::LineStrip;
    case PrimitiveTriangleList:
        return platform::PrimitiveType::TriangleList;
    case PrimitiveTriangleStrip:
        return platform::PrimitiveType::TriangleStrip;
    case PrimitiveTriangleFan:
        return platform::PrimitiveType::TriangleFan;
    }
    return platform::PrimitiveType::TriangleList;
}

bool TranslateCubeFace(int32_t face, platform::CubeFace& out) {
    // Indexed by engine face, with the negative side first on each axis: face 0 is negative X and
    // face 1 positive X. Reordering the entries would upload and render to the wrong sides.
    static constexpr platform::CubeFace faces[6] = {
        platform::CubeFace::NegativeX, platform::CubeFace::PositiveX,
        platform::CubeFace::NegativeY, platform::CubeFace::PositiveY,
        platform::CubeFace::NegativeZ, platform::CubeFace::PositiveZ};
    // On failure `out` is left unwritten, so a caller must test the result before using it.
    if (face < 0 || face >= 6)
        return false;
    out = faces[face];
    return true;
}

platform::AddressMode TranslateAddressMode(AddressMode mode) {
    switch (mode) {
    case AddressMode::Wrap:
        return platform::AddressWrap;
    case AddressMode::Mirror:
        return platform::AddressMirror;
    case AddressMode::Clamp:
        return platform::AddressClamp;
    case AddressMode::Border:
        return platform::AddressBorder;
    case AddressMode::MirrorOnce:
        return platform::AddressMirrorOnce;
    }
    return platform::AddressWrap;
}

platform::TextureFilter TranslateFilter(TextureFilter filter) {
    switch (filter) {
    case TextureFilter::None:
        return platform::FilterNone;
    case TextureFilter::Point:
        return platform::FilterPoint;
    case TextureFilter::Linear:
        return platform::FilterLinear;
    case TextureFilter::Anisotropic:
        return platform::FilterAnisotropic;
    }
    // An unknown filter turns into no filtering, unlike address modes, which fall back to a
    // working mode.
    return platform::FilterNone;
}

uint32_t TranslateRenderStateValue(int index, uint32_t value) {
    // The device's enumerations use the engine's codes, so only the range needs checking. The
    // original translation turned an out-of-range value into 0, which no enumeration of the
    // original API contains, so the platform ignored the state; the engine's 0 is a real value
    // (never, zero, point), so such values go out as a code the device ignores instead.
    const uint32_t count = GetRenderStateValueCount(GetRenderStateValue(index));
    // A count of 0 marks a state that is not enumerated, and its value passes through unchanged.
    // With a count of 8, values 0 to 7 pass and 8 is replaced.
    if (count != 0 && value >= count)
        return kIgnoredStateValue;
    return value;
}

} // namespace KAZ::d3d9
