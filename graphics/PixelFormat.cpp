/*
 * Converts single pixels between their packed memory layouts and four floats, and floats to and
 * from half precision. ReadPixel and WritePixel choose a layout by format and build on the 16-bit
 * load and store helpers, the channel scales and the half conversions. Nothing here keeps state or
 * checks a buffer size, so the caller must supply at least BytesPerPixel bytes at the pixel
 * pointer.
 */
#include "graphics/PixelFormat.h"

#include <bit>
#include <cstring>

namespace KAZ {

namespace {

constexpr float kByteToFloat = 0.003921569f;
constexpr float kFiveBitsToFloat = 1.0f / 31.0f;
constexpr float kSixBitsToFloat = 1.0f / 63.0f;

// Assembling the value from bytes, low byte first, means the pixel needs no alignment and the
// host's byte order does not matter.
uint16_t load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void store16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Truncation toward zero that stays defined for NaN and for values beyond the int range (those
// give 0); the channel writers keep only the low bits anyway.
int32_t truncate(float value) {
    // The range test is negated so that NaN, which fails both comparisons, takes this branch too.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return static_cast<int32_t>(value);
}

// Values past a byte wrap instead of saturating: 382.5 truncates to 382 and keeps 126, and -1
// gives 255.
uint8_t lowByte(float value) {
    return static_cast<uint8_t>(truncate(value) & 0xFF);
}

} // namespace

int32_t BytesPerPixel(PixelFormat format) {
    switch (format) {
    case FormatR5G6B5:
    case FormatR16F:
        return 2;
    case FormatX8R8G8B8:
    case FormatA8R8G8B8:
        return 4;
    case FormatA16B16G16R16F:
        return 8;
    default:
        return 0;
    }
}

bool IsPowerOfTwo(uint32_t value) {
    return std::popcount(value) == 1;
}

float HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    const uint32_t exponent = (half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        // Returning the bare sign bit preserves negative zero.
        if (mantissa == 0)
            return std::bit_cast<float>(sign);
        // Subnormal: m x 2^-24, exact in a float.
        const float magnitude = static_cast<float>(mantissa) * 5.9604645e-8f;
        return sign ? -magnitude : magnitude;
    }
    // Exponent 31 maps to the float's all-ones exponent, and the kept mantissa still tells
    // infinity from NaN. Other exponents move from bias 15 to bias 127, hence 112: 0x3C00 has
    // exponent 15, so 127 << 23 gives 0x3F800000, which is 1.0.
    if (exponent == 31)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    return std::bit_cast<float>(bits);
}

uint16_t FloatToHalf(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFF);
    const uint32_t mantissa = bits & 0x7FFFFF;
    // NaN gets a fixed non-zero mantissa, because shifting its own down could leave zero and turn
    // it into infinity.
    if (biased == 255)
        return static_cast<uint16_t>(sign | (mantissa ? 0x7C01 : 0x7C00));
    const int32_t exponent = biased - 127;
    // The smallest half is 2^-24, so anything below it becomes a zero of the same sign.
    if (biased == 0 || exponent < -24)
        return sign;
    // Restores the implicit leading one, then shifts it into the subnormal mantissa. For 2^-15 the
    // shift is 14 and 0x800000 becomes 512, and 512 x 2^-24 is 2^-15 again; at exponent -24 the
    // shift is 23 and leaves 1.
    if (exponent <= -15) {
        const uint32_t subnormal = (0x800000u | mantissa) >> (-1 - exponent);
        return static_cast<uint16_t>(sign | subnormal);
    }
    // Cutting the mantissa cannot carry into the exponent, so 65535 gives 0x7BFF (65504), while
    // 65536 has exponent 16 and falls through to infinity.
    if (exponent <= 15)
        return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | (mantissa >> 13));
    return static_cast<uint16_t>(sign | 0x7C00);
}

PixelColor ReadPixel(PixelFormat format, const uint8_t* pixel) {
    switch (format) {
    case FormatR5G6B5: {
        const uint16_t v = load16(pixel);
        return {static_cast<float>((v >> 11) & 0x1F) * kFiveBitsToFloat,
                static_cast<float>((v >> 5) & 0x3F) * kSixBitsToFloat,
                static_cast<float>(v & 0x1F) * kFiveBitsToFloat, 1.0f};
    }
    case FormatX8R8G8B8:
        return {static_cast<float>(pixel[2]) * kByteToFloat,
                static_cast<float>(pixel[1]) * kByteToFloat,
                static_cast<float>(pixel[0]) * kByteToFloat, 1.0f};
    case FormatA8R8G8B8:
        return {static_cast<float>(pixel[2]) * kByteToFloat,
                static_cast<float>(pixel[1]) * kByteToFloat,
                static_cast<float>(pixel[0]) * kByteToFloat,
                static_cast<float>(pixel[3]) * kByteToFloat};
    case FormatR16F:
        return {HalfToFloat(load16(pixel)), 0.0f, 0.0f, 1.0f};
    // The four halves lie in memory as alpha, red, green, blue. WritePixel uses the same offsets,
    // so the two must change together.
    case FormatA16B16G16R16F:
        return {HalfToFloat(load16(pixel + 2)), HalfToFloat(load16(pixel + 4)),
                HalfToFloat(load16(pixel + 6)), HalfToFloat(load16(pixel))};
    default:
        return {0.0f, 0.0f, 0.0f, 1.0f};
    }
}

void WritePixel(PixelFormat format, uint8_t* pixel, const PixelColor& color) {
    switch (format) {
    case FormatR5G6B5: {
        const uint32_t r = lowByte(color.red * 31.0f);
        const uint32_t g = lowByte(color.green * 63.0f);
        const uint32_t b = lowByte(color.blue * 31.0f);
        // Red ends up shifted by 11 and green by 5, so full red is 31 << 11 = 0xF800. The fields
        // are not masked, which is why the channels must already be in range.
        store16(pixel, static_cast<uint16_t>((((r << 6) | g) << 5) | b));
        break;
    }
    case FormatX8R8G8B8:
        pixel[0] = lowByte(color.blue * 255.0f);
        pixel[1] = lowByte(color.green * 255.0f);
        pixel[2] = lowByte(color.red * 255.0f);
        pixel[3] = 255;
        break;
    case FormatA8R8G8B8:
        pixel[0] = lowByte(color.blue * 255.0f);
        pixel[1] = lowByte(color.green * 255.0f);
        pixel[2] = lowByte(color.red * 255.0f);
        pixel[3] = lowByte(color.alpha * 255.0f);
        break;
    case FormatR16F:
        store16(pixel, FloatToHalf(color.red));
        break;
    case FormatA16B16G16R16F:
        store16(pixel, FloatToHalf(color.alpha));
        store16(pixel + 2, FloatToHalf(color.red));
        store16(pixel + 4, FloatToHalf(color.green));
        store16(pixel + 6, FloatToHalf(color.blue));
        break;
    default:
        break;
    }
}

} // namespace KAZ
