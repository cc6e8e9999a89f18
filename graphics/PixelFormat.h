#pragma once

#include <cstdint>

namespace KAZ {

// Pixel format codes shared with the render module. Only 0-4 have CPU pixel access; the DXT
// codes are known to the render module alone.
enum PixelFormat : int32_t {
    FormatR5G6B5 = 0,
    FormatX8R8G8B8 = 1,
    FormatA8R8G8B8 = 2,
    FormatR16F = 3,
    FormatA16B16G16R16F = 4,
    FormatDXT1 = 5,
    FormatDXT3 = 6,
    FormatDXT5 = 7,
};

enum TextureUsage : int32_t {
    UsageStatic = 0,
    UsageDynamic = 1,
    UsageRenderTarget = 2,
};

// One pixel as four floats, the form mip generation and procedural fills work in.
struct PixelColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;
};

// Bytes of one pixel; 0 for formats without CPU access.
int32_t BytesPerPixel(PixelFormat format);

// A non-zero value with exactly one bit set.
bool IsPowerOfTwo(uint32_t value);

// IEEE half precision. Float to half truncates the mantissa (no rounding).
float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);

// Reads / writes one pixel of `format` at `pixel`. Unknown formats read (0, 0, 0, 1) and
// write nothing. Writing expects values in [0, 1] and does not clamp; integer channels keep
// the low 8 bits of the truncated product.
PixelColor ReadPixel(PixelFormat format, const uint8_t* pixel);
void WritePixel(PixelFormat format, uint8_t* pixel, const PixelColor& color);

} // namespace KAZ
