#include "app/PngEncoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace KAZ {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG's filter type for "the byte above subtracted".
constexpr uint8_t kFilterUp = 2;
// The largest chunk PNG allows is 2^31 - 1 bytes; image data longer than this is split.
constexpr size_t kMaxChunk = size_t(1) << 30;

void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A chunk: its length, its type, its data and the CRC-32 of type and data.
void putChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
    putBigEndian(out, static_cast<uint32_t>(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    putBigEndian(out, libdeflate_crc32(0, out.data() + typeAt, size + 4));
}

// Each row: its filter type, then each byte of its RGB pixels less the byte above it (the
// first row's "above" is zero). `Bytes` is the size of an input pixel, whose first three bytes
// are its RGB.
template <size_t Bytes>
void filterRows(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* out) {
    const size_t inRow = size_t(width) * Bytes;
    const size_t outRow = size_t(width) * 3 + 1;
    for (uint32_t y = 0; y < height; ++y, out += outRow) {
        const uint8_t* row = pixels + inRow * y;
        out[0] = kFilterUp;
        uint8_t* to = out + 1;
        if (y == 0) {
            for (uint32_t x = 0; x < width; ++x, row += Bytes, to += 3)
                std::copy(row, row + 3, to);
            continue;
        }
        const uint8_t* above = row - inRow;
        for (uint32_t x = 0; x < width; ++x, row += Bytes, above += Bytes, to += 3) {
            to[0] = static_cast<uint8_t>(row[0] - above[0]);
            to[1] = static_cast<uint8_t>(row[1] - above[1]);
            to[2] = static_cast<uint8_t>(row[2] - above[2]);
        }
    }
}

} // namespace

PngEncoder::PngEncoder() : compressor_(libdeflate_alloc_compressor(1)) {
    if (!compressor_)
        throw std::bad_alloc();
}

PngEncoder::~PngEncoder() {
    libdeflate_free_compressor(compressor_);
}

const std::vector<uint8_t>& PngEncoder::encode(const uint8_t* pixels, uint32_t width,
                                               uint32_t height, PixelLayout layout) {
    file_.clear();
    // PNG sides are 1 ... 2^31 - 1 pixels.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return file_;

    filtered_.resize((size_t(width) * 3 + 1) * height);
    if (layout == PixelLayout::Rgba)
        filterRows<4>(pixels, width, height, filtered_.data());
    else
        filterRows<3>(pixels, width, height, filtered_.data());
    compressed_.resize(libdeflate_zlib_compress_bound(compressor_, filtered_.size()));
    const size_t compressedSize = libdeflate_zlib_compress(
        compressor_, filtered_.data(), filtered_.size(), compressed_.data(), compressed_.size());
    if (compressedSize == 0)
        return file_;

    file_.reserve(compressedSize + compressedSize / kMaxChunk * 12 + 64);
    file_.insert(file_.end(), std::begin(kSignature), std::end(kSignature));
    std::vector<uint8_t> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    // 8 bits per sample, colour type 2 (RGB), deflate, adaptive filtering, not interlaced.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putChunk(file_, "IHDR", header.data(), header.size());
    for (size_t at = 0; at < compressedSize; at += kMaxChunk)
        putChunk(file_, "IDAT", compressed_.data() + at, std::min(kMaxChunk, compressedSize - at));
    putChunk(file_, "IEND", nullptr, 0);
    return file_;
}

bool PngEncoder::write(const std::string& path, const uint8_t* pixels, uint32_t width,
                       uint32_t height, ExistingFile existing, PixelLayout layout) {
    const std::vector<uint8_t>& bytes = encode(pixels, width, height, layout);
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    return writeNewFile(path, bytes.data(), bytes.size(), existing);
}

} // namespace KAZ
