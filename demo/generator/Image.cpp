// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/Image.h"

#include <algorithm>
#include <cmath>

#include "core/Exception.h"

namespace KAZ::demo {

namespace {

// Turns float pictures into texture data and computes the noise they can be painted from. The
// noise calls hash lattice corners to repeatable values and blend between them, with fractalNoise
// summing octaves of valueNoise. Normal maps are derived from a height picture through wrapped
// reads, so a tiling height field gives a tiling normal map. Encoding checks the sides first, then
// writes a header and the pixels as bytes.
bool isPowerOfTwo(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

uint8_t toByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

float smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

int wrap(int v, int period) {
    // The remainder keeps the sign of v, so -1 with period 256 gives -1 and is lifted to 255.
    const int m = v % period;
    return m < 0 ? m + period : m;
}

} // namespace

Image::Image(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height)) {}

const Colour& Image::wrapped(int x, int y) const {
    return at(wrap(x, width_), wrap(y, height_));
}

std::vector<uint8_t> encodeTga(const Image& image) {
    if (!isPowerOfTwo(image.width()) || !isPowerOfTwo(image.height()))
        throw Exception("KAZ Demo (Image)", "Non Power of two",
                        "A texture of " + std::to_string(image.width()) + " x " +
                            std::to_string(image.height()) +
                            " pixels cannot be loaded by the player; sides must be powers of two.");
    // The vector starts zeroed, so header bytes not set below stay 0.
    std::vector<uint8_t> out(18 + size_t(image.width()) * size_t(image.height()) * 4);
    out[2] = 2;
    // Sizes are stored low byte first: 256 becomes 0, 1.
    out[12] = uint8_t(image.width() & 0xff);
    out[13] = uint8_t(image.width() >> 8);
    out[14] = uint8_t(image.height() & 0xff);
    out[15] = uint8_t(image.height() >> 8);
    out[16] = 32;
    out[17] = 0x28; // eight alpha bits, rows from the top
    size_t k = 18;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const Colour& c = image.at(x, y);
            out[k++] = toByte(c.b);
            out[k++] = toByte(c.g);
            out[k++] = toByte(c.r);
            out[k++] = toByte(c.a);
        }
    }
    return out;
}

Image normalMapFromHeight(const Image& height, float strength) {
    Image out(height.width(), height.height());
    for (int y = 0; y < height.height(); ++y) {
        for (int x = 0; x < height.width(); ++x) {
            const float dx = (height.wrapped(x + 1, y).r - height.wrapped(x - 1, y).r) * 0.5f;
            // Up the picture is toward row 0.
            const float dy = (height.wrapped(x, y - 1).r - height.wrapped(x, y + 1).r) * 0.5f;
            // The normal leans away from the rise; flat ground gives (0, 0, 1), stored as (0.5,
            // 0.5, 1).
            float nx = -dx * strength, ny = -dy * strength, nz = 1.0f;
            const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= l;
            ny /= l;
            nz /= l;
            out.at(x, y) = {nx * 0.5f + 0.5f, ny * 0.5f + 0.5f, nz * 0.5f + 0.5f, 1.0f};
        }
    }
    return out;
}

float hash01(uint32_t a, uint32_t b, uint32_t seed) {
    const uint32_t h = mix(a * 0x9e3779b9u ^ mix(b + 0x632be5abu * seed) ^ seed);
    // The upper 24 bits fit a float exactly, so the result cannot round up to 1.
    return float(h >> 8) * (1.0f / 16777216.0f);
}

float valueNoise(float x, float y, int period, uint32_t seed) {
    return valueNoise(x, y, period, period, seed);
}

float valueNoise(float x, float y, int periodX, int periodY, uint32_t seed) {
    // Floor, not truncation, keeps cells continuous below zero: -0.25 lies in cell -1 at 0.75.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const float tx = smooth(x - fx), ty = smooth(y - fy);
    auto corner = [&](int cx, int cy) {
        return hash01(uint32_t(wrap(cx, periodX)), uint32_t(wrap(cy, periodY)), seed);
    };
    const float a = corner(ix, iy), b = corner(ix + 1, iy);
    const float c = corner(ix, iy + 1), d = corner(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float fractalNoise(float x, float y, int period, int octaves, uint32_t seed) {
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += valueNoise(x, y, period, seed + uint32_t(o) * 101u) * amplitude;
        total += amplitude;
        x *= 2.0f;
        y *= 2.0f;
        // The period doubles with the coordinates, so each octave repeats over the same input
        // distance.
        period *= 2;
        amplitude *= 0.5f;
    }
    // Dividing by the summed weights (0.875 for three octaves) keeps the range of a single octave;
    // octaves must be at least 1.
    return sum / total;
}

} // namespace KAZ::demo
