// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ::demo {

struct Colour {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

// A floating-point RGBA picture, row 0 at the top.
class Image {
public:
    Image(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    Colour& at(int x, int y) { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    const Colour& at(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    // Wrapping access, for filters over tiling textures.
    const Colour& wrapped(int x, int y) const;

private:
    int width_, height_;
    std::vector<Colour> pixels_;
};

// An uncompressed 32-bit TGA (image type 2, B G R A, top-left origin). Throws KAZ::Exception
// when a side is not a power of two, which the player's texture loader would refuse.
std::vector<uint8_t> encodeTga(const Image& image);

// A height field (red channel) as a tangent-space normal map: red along growing u (right),
// green along growing v (up the picture), blue out of the surface. `strength` scales slopes
// measured in height units per texel.
Image normalMapFromHeight(const Image& height, float strength);

// Tileable noise: hash-based value noise with smooth interpolation, periodic over `period`
// cells, and its sum over octaves. Same seed, same values on every machine.
float valueNoise(float x, float y, int period, uint32_t seed);
// The same with separate periods along x and y.
float valueNoise(float x, float y, int periodX, int periodY, uint32_t seed);
float fractalNoise(float x, float y, int period, int octaves, uint32_t seed);
// An integer hash mapped to [0, 1).
float hash01(uint32_t a, uint32_t b, uint32_t seed);

} // namespace KAZ::demo
