#pragma once

#include "core/NewFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace KAZ {

// How the pixels handed to the encoder are laid out: RGB, or RGBA whose alpha is left out of
// the file (a captured back buffer's alpha means nothing on screen).
enum class PixelLayout : uint32_t { Rgb = 3, Rgba = 4 };

// Encodes pictures as RGB PNG files for captures and screenshots. Every row takes PNG's "Up"
// filter (the difference from the row above, which suits rendered frames), taken straight from
// the RGB or RGBA pixels, and the rows are compressed in one piece by libdeflate at its fastest
// level: on the demo's 800 x 600 frames about 8.5 ms a frame for about 540 KB, where libpng with
// zlib's fastest level took 22-34 ms for files 8-10 % larger. One encoder keeps its buffers from
// picture to picture; it is not for several threads at once.
class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // The PNG file of a picture (`width` x `height` pixels, top row first). The bytes stay
    // valid until the next call.
    const std::vector<uint8_t>& encode(const uint8_t* pixels, uint32_t width, uint32_t height,
                                       PixelLayout layout = PixelLayout::Rgb);
    // Writes the picture to `path` by writeNewFile (never through a link, and removed when the
    // write fails); false (errno says why) when it cannot be written or is empty. Captures
    // write a frame of the same number again (Replace); screenshots take a new name (Keep).
    bool write(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               ExistingFile existing = ExistingFile::Replace,
               PixelLayout layout = PixelLayout::Rgb);

private:
    libdeflate_compressor* compressor_ = nullptr;
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> file_;
};

} // namespace KAZ
