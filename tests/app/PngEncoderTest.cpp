// PNG files of captures and screenshots: what is written decodes to the same pixels, every
// chunk carries the checksum a strict reader verifies, and an unwritable path is a failure. The
// compressor's streams inflate to their bytes in a strict inflater, whatever the data.

#include "app/PngEncoder.h"
#include "app/PngDeflate.h"

#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace KAZ::test {
namespace {

// CRC-32 as PNG defines it, bit by bit: independent of the library the encoder uses.
uint32_t referenceCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t bigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Gradients with noise on top: rows differ from the rows above, and bytes wrap when the filter
// subtracts them.
std::vector<uint8_t> picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const size_t pixel = i / 3;
        rgb[i] = static_cast<uint8_t>(pixel % width * 7 + pixel / width * 13 + (noise >> 24) % 9);
    }
    return rgb;
}

TEST(PngEncoderTest, PicturesDecodeToTheirPixelsWithEveryChunkChecked) {
    PngEncoder encoder;
    for (const auto& [width, height] :
         std::array<std::pair<uint32_t, uint32_t>, 3>{{{1, 1}, {7, 5}, {301, 97}}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::vector<uint8_t> rgb = picture(width, height);
        const std::vector<uint8_t> file = encoder.encode(rgb.data(), width, height);
        ASSERT_GT(file.size(), 8u + 25u + 12u);

        // The signature, then chunks IHDR ... IDAT ... IEND, each with a matching CRC.
        const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_TRUE(std::equal(signature, signature + 8, file.begin()));
        std::vector<std::string> types;
        for (size_t at = 8; at < file.size();) {
            ASSERT_LE(at + 12, file.size());
            const uint32_t length = bigEndian(&file[at]);
            ASSERT_LE(at + 12 + length, file.size());
            types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
            EXPECT_EQ(bigEndian(&file[at + 8 + length]), referenceCrc(&file[at + 4], length + 4))
                << types.back();
            at += 12 + length;
        }
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types[1], "IDAT");
        EXPECT_EQ(types.back(), "IEND");

        int w = 0, h = 0, channels = 0;
        uint8_t* decoded =
            stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 0);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, int(width));
        EXPECT_EQ(h, int(height));
        EXPECT_EQ(channels, 3);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), decoded));
        stbi_image_free(decoded);
    }
}

// The same picture as RGBA, its alpha anything: the same file as from its RGB.
TEST(PngEncoderTest, RgbaPixelsGiveTheFileOfTheirRgb) {
    PngEncoder encoder;
    for (const auto& [width, height] :
         std::array<std::pair<uint32_t, uint32_t>, 2>{{{1, 1}, {301, 97}}}) {
        const std::vector<uint8_t> rgb = picture(width, height);
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (size_t p = 0; p < size_t(width) * height; ++p) {
            std::copy(&rgb[p * 3], &rgb[p * 3] + 3, &rgba[p * 4]);
            rgba[p * 4 + 3] = static_cast<uint8_t>(p * 37);
        }
        const std::vector<uint8_t> fromRgb = encoder.encode(rgb.data(), width, height);
        EXPECT_EQ(encoder.encode(rgba.data(), width, height, PixelLayout::Rgba), fromRgb);
    }
}

// Inflated by libdeflate, which checks the codes, every length and distance, and the Adler-32.
std::vector<uint8_t> inflated(std::span<const uint8_t> stream, size_t size) {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::vector<uint8_t> bytes(size + 1);
    size_t got = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        inflater, stream.data(), stream.size(), bytes.data(), bytes.size(), &got);
    libdeflate_free_decompressor(inflater);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    bytes.resize(result == LIBDEFLATE_SUCCESS ? got : 0);
    return bytes;
}

TEST(PngDeflateTest, StreamsInflateToTheirBytes) {
    uint32_t noise = 99;
    auto next = [&] { return noise = noise * 1103515245u + 12345u, noise >> 16; };
    struct Case {
        const char* what;
        uint32_t pixelBytes;
        std::vector<uint8_t> bytes;
        // At most this many bytes of stream per input byte: repeats must shrink the data.
        double ratio;
    };
    std::vector<Case> cases;
    cases.push_back({"one byte", 3, {42}, 20.0});
    cases.push_back({"zeros, only one literal", 3, std::vector<uint8_t>(100000, 0), 0.01});
    std::vector<uint8_t> bytes(50000);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(next());
    cases.push_back({"noise, no repeat", 3, bytes, 1.01});
    // Pixels repeated 1 to 300 times: every length code, its extra bits and the longest.
    bytes.clear();
    for (uint32_t run = 1; run <= 300; ++run) {
        const uint32_t pixel = next();
        for (uint32_t k = 0; k < run; ++k)
            for (int c = 0; c < 3; ++c)
                bytes.push_back(static_cast<uint8_t>(pixel >> (8 * c)));
    }
    cases.push_back({"runs of every length", 3, bytes, 0.1});
    for (const uint32_t pixelBytes : {1u, 2u, 4u}) {
        std::vector<uint8_t> pattern;
        for (uint32_t run = 1; run <= 40; ++run) {
            const uint32_t pixel = next();
            for (uint32_t k = 0; k < run; ++k)
                for (uint32_t c = 0; c < pixelBytes; ++c)
                    pattern.push_back(static_cast<uint8_t>(pixel >> (8 * c)));
        }
        cases.push_back({"pixels of another size", pixelBytes, pattern, 0.5});
    }
    // Byte k occurs fib(k) times, shuffled: Huffman's code for it is 25 bits deep, deeper than
    // deflate allows, and must be cut down to 15 bits.
    bytes.clear();
    for (uint32_t k = 0, a = 1, b = 1; k < 25; ++k, std::swap(a, b), b += a)
        bytes.insert(bytes.end(), a, static_cast<uint8_t>(k));
    for (size_t i = bytes.size() - 1; i > 0; --i)
        std::swap(bytes[i], bytes[next() % (i + 1)]);
    cases.push_back({"frequencies beyond 15-bit codes", 3, bytes, 1.0});

    PngDeflate deflate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::span<const uint8_t> stream =
            deflate.compress(c.bytes.data(), c.bytes.size(), c.pixelBytes);
        EXPECT_EQ(inflated(stream, c.bytes.size()), c.bytes);
        EXPECT_LE(double(stream.size()), c.ratio * double(c.bytes.size()) + 64.0);
    }
}

TEST(PngEncoderTest, AnUnwritablePathOrAnEmptyPictureIsAFailure) {
    TempFolder folder;
    PngEncoder encoder;
    const std::vector<uint8_t> rgb = picture(4, 4);
    EXPECT_TRUE(encoder.write(folder.file("a.png"), rgb.data(), 4, 4));
    EXPECT_FALSE(encoder.write(folder.file("missing/a.png"), rgb.data(), 4, 4));
    EXPECT_FALSE(encoder.write(folder.file("b.png"), rgb.data(), 0, 4));
    EXPECT_TRUE(encoder.encode(rgb.data(), 4, 0).empty());
}

// Screenshots take a new name, captures write a frame again; neither writes through a link (a
// dangling one would create its target wherever it points). The cases of every kind of name in
// use, and of a write that fails midway, are NewFileTest's.
TEST(PngEncoderTest, ScreenshotsTakeANewNameCapturesReplaceAndNeitherFollowsALink) {
    TempFolder folder;
    PngEncoder encoder;
    const std::vector<uint8_t> rgb = picture(64, 64);

    folder.write("taken.png", std::vector<uint8_t>{'o', 'l', 'd'});
    errno = 0;
    EXPECT_FALSE(encoder.write(folder.file("taken.png"), rgb.data(), 64, 64, ExistingFile::Keep));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readBytes(folder.file("taken.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(encoder.write(folder.file("taken.png"), rgb.data(), 64, 64));
    EXPECT_EQ(readBytes(folder.file("taken.png")), encoder.encode(rgb.data(), 64, 64));

    std::filesystem::create_symlink(folder.file("target.png"), folder.file("link.png"));
    for (const ExistingFile existing : {ExistingFile::Keep, ExistingFile::Replace}) {
        EXPECT_FALSE(encoder.write(folder.file("link.png"), rgb.data(), 64, 64, existing));
        EXPECT_FALSE(std::filesystem::exists(folder.file("target.png")));
    }
    EXPECT_TRUE(encoder.write(folder.file("new.png"), rgb.data(), 64, 64, ExistingFile::Keep));
}

} // namespace
} // namespace KAZ::test
