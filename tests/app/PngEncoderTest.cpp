// PNG files of captures and screenshots: what is written decodes to the same pixels, every
// chunk carries the checksum a strict reader verifies, and an unwritable path is a failure.

#include "app/PngEncoder.h"

#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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
