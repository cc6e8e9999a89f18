#pragma once

#include "core/NewFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace KAZ {

// Encodes RGB pictures as PNG files for captures and screenshots. Every row takes PNG's "Up"
// filter (the difference from the row above, which suits rendered frames), and the rows are
// compressed in one piece by libdeflate at its fastest level: on an 800 x 600 demo frame that
// takes about 10 ms for 500-620 KB, where libpng with zlib's fastest level took 22-34 ms for
// files 8-10 % larger. One encoder keeps its buffers from picture to picture; it is not for
// several threads at once.
class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // The PNG file of an RGB picture (`width` x `height` pixels of 3 bytes, top row first).
    // The bytes stay valid until the next call.
    const std::vector<uint8_t>& encode(const uint8_t* rgb, uint32_t width, uint32_t height);
    // Writes the picture to `path` by writeNewFile (never through a link, and removed when the
    // write fails); false (errno says why) when it cannot be written or is empty. Captures
    // write a frame of the same number again (Replace); screenshots take a new name (Keep).
    bool write(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
               ExistingFile existing = ExistingFile::Replace);

private:
    libdeflate_compressor* compressor_ = nullptr;
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> file_;
};

} // namespace KAZ
