#include "platform/gpu/GraphicsTypes.h"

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
    return "";
}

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
    return 0;
}

bool isCompressed(Format format) {
    return format == Format::DXT1 || format == Format::DXT3 || format == Format::DXT5;
}

} // namespace KAZ::platform
