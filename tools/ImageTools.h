#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ {

// An 8-bit RGBA picture, rows from the top, as the tools pass pictures around.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba; // width x height x 4 bytes

    uint32_t pixel(uint32_t x, uint32_t y) const; // A8R8G8B8
};

// Decodes a picture held in memory: the engine's "TEXT" format, TGA, PNG or JPEG, with the
// engine's own readers. Throws KAZ::Exception naming `name` when the data is none of those or is
// damaged.
RgbaImage decodeImage(const std::vector<uint8_t>& data, const std::string& name);
// Reads and decodes a picture file; throws KAZ::Exception when it cannot be read or decoded.
RgbaImage readImageFile(const std::string& path);

// Reads a whole file; throws KAZ::Exception naming the path when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);
// Writes a whole file; throws KAZ::Exception naming the path when it cannot be written.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Uncompressed 32-bit TGA (image type 2), rows from the top in file order (the origin bit says
// so too): exactly what the engine's own TGA reader takes.
std::vector<uint8_t> encodeTga32(const RgbaImage& image);
std::vector<uint8_t> encodePng(const RgbaImage& image);

// The power of two nearest to `size` (ratio-wise), at most `limit`.
uint32_t nearestPowerOfTwo(uint32_t size, uint32_t limit = 4096);
// The picture resampled to power-of-two sizes when it is not already; colour pictures are
// filtered in sRGB space, data (normal and specular maps) linearly.
RgbaImage resampleToPowerOfTwo(const RgbaImage& image, bool colour);

} // namespace KAZ
