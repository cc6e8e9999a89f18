#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ImageTools.h"

namespace KAZ {

// A picture as palette indices, the form of the engine's "TEXT" files.
struct PalettizedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> palette; // A8R8G8B8
    std::vector<uint32_t> indices; // one per pixel, rows from the top
};

// At most `maxColours` colours chosen by a variance-guided median cut: the box of colours
// whose pixels spread most is split along its widest channel where the two halves spread
// least (the median for even spreads, the gap between clusters otherwise); each palette
// colour is the pixel-weighted mean of its box and every pixel takes the nearest of them.
// A picture with no more colours than that keeps them exactly.
PalettizedImage quantizeMedianCut(const RgbaImage& image, uint32_t maxColours);

// A "TEXT" file (version 100) with indices of `bits` bits (1 to 8) packed least significant bit
// first. Throws KAZ::Exception when the width is out of range or an index does not fit.
std::vector<uint8_t> encodeTextFile(const PalettizedImage& image, uint32_t bits);

// The lines of an animation list: the frame rate, then the picture files of `folder` (TGA, PNG,
// JPEG and "TEXT" files with the extensions tga, png, jpg, jpeg, tex), sorted by name, as
// paths relative to the list's folder. Throws KAZ::Exception when the folder holds no frame.
std::string animationList(const std::string& folder, const std::string& listPath,
                          int32_t frameRate);

} // namespace KAZ
