#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace KAZ {

// A zlib stream (deflate, lossless) made for PNG image data, which is what a capture writes
// most of: every byte is either a literal or part of a repeat of the bytes one pixel back
// (`pixelBytes` before it; 3 to 258 bytes at a time), and the whole stream is one block with
// Huffman codes made for it. Rendered frames after PNG's Up filter are flat areas and even
// gradients, which such repeats cover; searching for matches anywhere in a window, as general
// compressors do, costs most of their time for little more. On the demo's 800 x 600 frames it
// takes about 60 % of the time of libdeflate's fastest level, in files about 2 % smaller.
class PngDeflate {
public:
    // The zlib stream of `size` bytes (at least 1); `pixelBytes` is 1 to 4. It stays valid
    // until the next call.
    std::span<const uint8_t> compress(const uint8_t* data, size_t size, uint32_t pixelBytes);

private:
    // The stream; kept from call to call, as large as the largest stream could be.
    std::vector<uint8_t> stream_;
    // Literal bytes (below 256) and repeats (256 + their length), in order; kept from call to
    // call, as large as the largest input.
    std::vector<uint16_t> tokens_;
};

} // namespace KAZ
