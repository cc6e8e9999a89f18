/*
 * Tests the texture readers twice: on byte arrays in memory, and through TextureObject::Load on
 * files in a temporary directory. Helpers build TEXT and TGA files byte by byte, while PNG, JPEG
 * and run-length TGA files come from stb_image_write. A reader returns false for data that is not
 * its format, throws an Exception naming the file when the data is damaged, and otherwise fills an
 * Image with 32-bit ARGB pixels, top row first. The Load tests add mip levels, animation lists and
 * missing files, with a recording device standing in for the graphics card.
 */
#include "core/Exception.h"
#include "graphics/RenderSystem.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "support/RecordingDevice.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace KAZ {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::RecordingModule;

constexpr const char* kModule = "KAZ Graphics (TextureObject)";

// Least significant byte first, whatever the byte order of the machine: 100 becomes 0x64, 0, 0, 0.
void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes of a fixture; a case that names an offset past its end is a mistake in
// the test.
void set32(Bytes& out, size_t offset, uint32_t v) {
    // The first comparison must come first, because out.size() - offset would wrap to a huge
    // number for an offset past the end.
    if (offset > out.size() || out.size() - offset < 4)
        throw std::out_of_range("set32 past the end of the fixture");
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A "TEXT" file; indices are packed bit by bit, least significant first.
Bytes makeText(uint32_t width, uint32_t height, uint32_t bits, const std::vector<uint32_t>& palette,
               const std::vector<uint32_t>& indices, uint32_t version = 100) {
    // Byte offsets in the header: magic 0, version 4, width 8, height 12, an unread word 16, bits
    // per index 20, palette size 24. The palette starts at 28 and the indices follow it directly.
    // Tests that patch single fields with set32 rely on these numbers.
    Bytes out = {'T', 'E', 'X', 'T'};
    put32(out, version);
    put32(out, width);
    put32(out, height);
    put32(out, 0xDEADBEEF); // not read
    put32(out, bits);
    put32(out, static_cast<uint32_t>(palette.size()));
    for (uint32_t colour : palette)
        put32(out, colour);
    const size_t start = out.size();
    // Rounds up to whole bytes: four 3-bit indices are 12 bits and take 2 bytes.
    out.resize(start + (indices.size() * bits + 7) / 8, 0);
    // Index k starts at bit k x bits, without padding between rows. With 3 bits, index 2 covers
    // bits 6 to 8 and so spans bytes 0 and 1.
    for (size_t k = 0; k < indices.size(); ++k)
        for (uint32_t i = 0; i < bits; ++i)
            if ((indices[k] >> i) & 1)
                out[start + (k * bits + i) / 8] |= static_cast<uint8_t>(1u << ((k * bits + i) % 8));
    return out;
}

Bytes makeTga(uint16_t width, uint16_t height, uint8_t depthByte, const Bytes& pixels,
              uint8_t imageType = 2) {
    // An 18-byte header followed by the pixels. Width and height are stored low byte first. The
    // pixel data may be shorter or longer than the header claims, which the rejection tests use.
    Bytes out(18 + pixels.size(), 0);
    out[2] = imageType;
    out[12] = static_cast<uint8_t>(width);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = depthByte;
    out[17] = 0x20; // top-left origin bit: ignored
    std::copy(pixels.begin(), pixels.end(), out.begin() + 18);
    return out;
}

// A file written by stb_image_write from RGBA bytes (what paint programs save by default).
enum class Written { Png, Jpeg, RleTga };
Bytes writeWithStb(Written kind, int width, int height, int channels, const Bytes& pixels) {
    Bytes out;
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<Bytes*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data),
                      static_cast<uint8_t*>(data) + size);
    };
    int ok = 0;
    if (kind == Written::Png)
        ok = stbi_write_png_to_func(append, &out, width, height, channels, pixels.data(),
                                    width * channels);
    else if (kind == Written::Jpeg)
        ok = stbi_write_jpg_to_func(append, &out, width, height, channels, pixels.data(), 100);
    else {
        // This switch is a global of stb_image_write, so its old value is put back for later
        // callers.
        const int rle = stbi_write_tga_with_rle;
        stbi_write_tga_with_rle = 1;
        ok = stbi_write_tga_to_func(append, &out, width, height, channels, pixels.data());
        stbi_write_tga_with_rle = rle;
    }
    // Does not stop the test: after a failed write the caller receives whatever bytes were
    // produced.
    EXPECT_TRUE(ok);
    return out;
}

// Runs `decode` and checks the reader's error and that the description names the file.
template <typename Decode>
void expectCorrupt(Decode decode, const Bytes& data, const std::string& error) {
    TextureObject::Image image;
    try {
        // A reader that returns at all, with true or false, fails the check: damaged data has to
        // throw.
        decode(data.data(), data.size(), "bad/file.tex", image);
        ADD_FAILURE() << "accepted, expected " << error;
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, kModule);
        EXPECT_EQ(e.error, error);
        EXPECT_NE(e.description.find("bad/file.tex"), std::string::npos) << e.description;
    }
}

TEST(TextReaderTest, ThreeBitIndicesComeFromTheFirstTwelveBits) {
    // Indices 5, 3, 7, 1 packed by hand: 101 | 110 | 11 1 | 100 (bit 0 first).
    Bytes data = makeText(2, 2, 3,
                          {0xFF000000, 0xFF000011, 0xFF000022, 0xFF000033, 0xFF000044, 0xFF000055,
                           0xFF000066, 0xFF000077},
                          {});
    // 0xDD is 11011101 in binary. Read from bit 0 it gives 1,0,1 = 5, then 1,1,0 = 3, then 1,1 and
    // the first bit of 0x03 = 7. The next three bits, 1,0,0, give 1. The last four bits of the
    // second byte are padding.
    data.push_back(0xDD);
    data.push_back(0x03);
    TextureObject::Image image;
    ASSERT_TRUE(TextureObject::DecodeText(data.data(), data.size(), "t.tex", image));
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.pixels,
              (std::vector<uint32_t>{0xFF000055, 0xFF000033, 0xFF000077, 0xFF000011}));
}

TEST(TextReaderTest, DecodesEveryIndexWidthIncludingOnesThatStraddleBytes) {
    // The fixed seed makes a failure repeat with the same indices.
    std::mt19937 random(7);
    // Some widths need more than a 32-bit read: the second 31-bit index covers bits 31 to 61,
    // which touches five bytes.
    for (uint32_t bits :
         {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 11u, 12u, 13u, 16u, 17u, 23u, 24u, 31u, 32u}) {
        SCOPED_TRACE(bits);
        // Up to 16 bits the palette covers every value an index can take. A full palette for wider
        // indices would be far too large, so 5000 entries stand in.
        const uint32_t paletteSize = bits <= 16 ? (1u << bits) : 5000u;
        std::vector<uint32_t> palette(paletteSize);
        // Multiplying by an odd number modulo 2^32 maps different inputs to different results, so
        // no two entries are equal and a wrong index cannot go unnoticed.
        for (uint32_t i = 0; i < paletteSize; ++i)
            palette[i] = i * 2654435761u;
        // 35 pixels, an odd number, so for most of these widths the data ends in the middle of a
        // byte.
        const uint32_t width = 7, height = 5;
        std::vector<uint32_t> indices(width * height);
        for (uint32_t& index : indices)
            index = random() % paletteSize;
        // Up to 16 bits this is the largest value the width can hold, and for wider indices it is
        // 4999, the last entry.
        indices[0] = paletteSize - 1; // all bits set
        const Bytes data = makeText(width, height, bits, palette, indices);
        TextureObject::Image image;
        ASSERT_TRUE(TextureObject::DecodeText(data.data(), data.size(), "t.tex", image));
        ASSERT_EQ(image.pixels.size(), indices.size());
        for (size_t k = 0; k < indices.size(); ++k)
            ASSERT_EQ(image.pixels[k], palette[indices[k]]) << "pixel " << k;
    }
}

// False means "not my format" and lets the next reader try. Exceptions are kept for files whose
// magic and version do match.
TEST(TextReaderTest, OtherMagicOrVersionIsNotATextFile) {
    TextureObject::Image image;
    Bytes data = makeText(1, 1, 8, {1}, {0}, 101);
    EXPECT_FALSE(TextureObject::DecodeText(data.data(), data.size(), "t", image));
    data = makeText(1, 1, 8, {1}, {0});
    data[0] = 't';
    EXPECT_FALSE(TextureObject::DecodeText(data.data(), data.size(), "t", image));
    // Seven bytes cannot hold the magic and the version, which take eight together.
    EXPECT_FALSE(TextureObject::DecodeText(data.data(), 7, "t", image));
}

TEST(TextReaderTest, RejectsHeadersThatDoNotFitTheData) {
    struct Case {
        const char* name;
        Bytes data;
        const char* error;
    };
    // 46 bytes: 28 of header, 16 of palette and 2 of indices. The cases below change one or a few
    // fields of this file, so the error comes from that change.
    const Bytes valid = makeText(4, 2, 2, {1, 2, 3, 4}, {0, 1, 2, 3, 3, 2, 1, 0});
    // Returns a changed copy, so the valid file stays intact for the next case.
    auto with = [&](size_t offset, uint32_t value) {
        Bytes b = valid;
        set32(b, offset, value);
        return b;
    };
    Bytes shortPixels = valid;
    shortPixels.pop_back();
    // Some values are chosen to wrap in 32-bit arithmetic: 0x40000000 palette entries of 4 bytes
    // make 2^32, which would look like 0 bytes. A palette of 5 entries needs 20 bytes where only
    // 18 follow the header. For the range check, index 4 fits in 3 bits but the palette has only
    // entries 0 to 3.
    const Case cases[] = {
        {"header cut", Bytes(valid.begin(), valid.begin() + 20), "Truncated file"},
        {"zero bits", with(20, 0), "Invalid index size"},
        {"33 bits", with(20, 33), "Invalid index size"},
        {"zero width", with(8, 0), "Invalid dimensions"},
        {"zero height", with(12, 0), "Invalid dimensions"},
        {"wide image, little data", with(8, 0x10000), "Truncated file"},
        {"pixels beyond 32 bits",
         [&] {
             // 0x10000 x 0x10000 is 2^32 pixels, which would wrap to 0 in 32 bits and pass as an
             // image without any data.
             Bytes b = with(8, 0x10000);
             set32(b, 12, 0x10000);
             return b;
         }(),
         "Dimensions overflow"},
        {"width beyond int", with(8, 0x80000000u), "Dimensions overflow"},
        {"huge width, 1 bit",
         [&] {
             // The pixel count and its size at 4 bytes each, 0xFFFFFFFC, still fit in 32 bits, so
             // this is no overflow. The file would need about 134 million bytes of indices, and
             // that has to be noticed before memory is set aside for the pixels.
             Bytes b = with(8, 0x3FFFFFFF);
             set32(b, 12, 1);
             set32(b, 20, 1);
             return b;
         }(),
         "Truncated file"},
        {"palette past the end", with(24, 0x40000000), "Truncated file"},
        {"palette one entry too long", with(24, 5), "Truncated file"},
        {"pixel data short", shortPixels, "Truncated file"},
        {"index out of range", makeText(2, 1, 3, {1, 2, 3, 4}, {3, 4}),
         "Palette index out of range"},
        {"empty palette", makeText(2, 1, 1, {}, {0, 0}), "Palette index out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCorrupt(TextureObject::DecodeText, c.data, c.error);
    }
}

TEST(TextReaderTest, EveryTruncationIsRejectedWithoutReadingPastTheEnd) {
    // 62 bytes: 28 of header, 24 of palette and 10 for sixteen 5-bit indices. The loop cuts the
    // file inside all three parts.
    const Bytes valid = makeText(4, 4, 5, {1, 2, 3, 4, 5, 6}, std::vector<uint32_t>(16, 5));
    for (size_t size = 0; size < valid.size(); ++size) {
        // A copy of exactly `size` bytes, so a sanitizer sees any read beyond it.
        const Bytes prefix(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(size));
        TextureObject::Image image;
        try {
            EXPECT_EQ(TextureObject::DecodeText(prefix.data(), prefix.size(), "f", image), false)
                << size;
            // Reached only when the reader did not throw. Below 8 bytes the file cannot be
            // recognised and is declined, and from 8 bytes on it counts as a TEXT file and has to
            // be reported as truncated.
            EXPECT_LT(size, 8u);
        } catch (const Exception& e) {
            EXPECT_EQ(e.error, "Truncated file") << size;
        }
    }
}

// The first byte of a pixel becomes the lowest byte of the result, which is blue, so 1, 2, 3 reads
// as 0xFF030201. Pixels of 24 bits get alpha 255, while pixels of 32 bits bring their own in the
// fourth byte.
TEST(TgaReaderTest, Reads24And32BitPixelsInFileOrder) {
    struct Case {
        // Goes into header byte 16 as it is. 0x23 still reads as 32 bits but 0x28 reads as 24, so
        // the two lowest bits do not count while bit 0x08 does.
        uint8_t depthByte;
        Bytes pixels;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {24,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
        {0x28,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, // only 0x20 in the top bits means 32
         {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
        {32,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
        {0x23,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.depthByte));
        const Bytes data = makeTga(2, 2, c.depthByte, c.pixels);
        TextureObject::Image image;
        ASSERT_TRUE(TextureObject::DecodeTga(data.data(), data.size(), "t.tga", image));
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.pixels, c.expected);
    }
}

TEST(TgaReaderTest, RejectsHeadersThatDoNotFitTheData) {
    TextureObject::Image image;
    // Type 10, run-length encoded, is not handled by this reader, so it declines and does not
    // throw.
    const Bytes rle = makeTga(1, 1, 24, {1, 2, 3}, 10);
    EXPECT_FALSE(TextureObject::DecodeTga(rle.data(), rle.size(), "t", image));
    // Two bytes end before the type byte at offset 2, so the format cannot be told yet.
    EXPECT_FALSE(TextureObject::DecodeTga(rle.data(), 2, "t", image));

    // The type byte says 2, which makes it this reader's file. The incomplete header is therefore
    // an error and not a refusal.
    expectCorrupt(TextureObject::DecodeTga, Bytes{0, 0, 2, 0, 0}, "Truncated file");
    expectCorrupt(TextureObject::DecodeTga, makeTga(0, 4, 24, {}), "Invalid dimensions");
    // 4 x 4 pixels of 3 bytes need 48 bytes, so 47 is one short. The next case offers those 48 to
    // an image of 32-bit pixels, which needs 64.
    expectCorrupt(TextureObject::DecodeTga, makeTga(4, 4, 24, Bytes(47)), "Truncated file");
    expectCorrupt(TextureObject::DecodeTga, makeTga(4, 4, 32, Bytes(48)), "Truncated file");
    // 65535 x 16383 x 4 is 4294639620, just below 2^32, so only the missing data is at fault. With
    // 65535 x 65535 the pixel count still fits in 32 bits, but its size in bytes does not.
    expectCorrupt(TextureObject::DecodeTga, makeTga(65535, 16383, 32, Bytes(16)), "Truncated file");
    expectCorrupt(TextureObject::DecodeTga, makeTga(65535, 65535, 32, Bytes(16)),
                  "Dimensions overflow");

    const Bytes valid = makeTga(2, 2, 32, Bytes(16, 7));
    // Starts at 3 because shorter data has no type byte and is declined instead.
    for (size_t size = 3; size < valid.size(); ++size) {
        const Bytes prefix(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(size));
        expectCorrupt(TextureObject::DecodeTga, prefix, "Truncated file");
    }
}

TEST(ImageReaderTest, PaintProgramFormatsDecodeTopRowFirstIntoA8R8G8B8) {
    // 4 x 2 RGBA: the top row red, green, blue, half-transparent white; the bottom row grey.
    const Bytes rgba = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255, 255, 255, 255, 128,
                        90,  90, 90, 255, 90, 90,  90, 255, 90, 90, 90,  255, 90,  90,  90,  255};
    // The file bytes are red, green, blue, alpha, while the result has alpha in the top byte: 255,
    // 0, 0, 255 becomes 0xFFFF0000. The differing colours in the top row reveal swapped channels,
    // and the grey bottom row reveals flipped rows.
    const std::vector<uint32_t> expected = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF,
                                            0xFF5A5A5A, 0xFF5A5A5A, 0xFF5A5A5A, 0xFF5A5A5A};
    for (Written kind : {Written::Png, Written::RleTga}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const Bytes file = writeWithStb(kind, 4, 2, 4, rgba);
        if (kind == Written::RleTga) {
            // Makes sure the helper really wrote the run-length form, since an uncompressed file
            // would be taken by DecodeTga.
            ASSERT_EQ(file[2], 10); // run-length encoded true colour
        }
        TextureObject::Image image;
        // Both other readers must decline these files, or Load would not get as far as
        // DecodeImage.
        EXPECT_FALSE(TextureObject::DecodeText(file.data(), file.size(), "f", image));
        EXPECT_FALSE(TextureObject::DecodeTga(file.data(), file.size(), "f", image));
        ASSERT_TRUE(TextureObject::DecodeImage(file.data(), file.size(), "f", image));
        EXPECT_EQ(image.width, 4u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.pixels, expected);
    }

    // Greyscale TGA (type 3, 8 bits, top-left origin) and its run-length form (type 11).
    const Bytes grey = makeTga(2, 2, 8, {10, 20, 30, 40}, 3);
    // A packet byte with the top bit set is a run, and its low seven bits hold the length minus
    // one: 0x81, 10 stands for two pixels of value 10.
    const Bytes greyRle = makeTga(2, 2, 8, {0x81, 10, 0x81, 40}, 11); // two runs of two
    const std::pair<Bytes, std::vector<uint32_t>> greys[] = {
        {grey, {0xFF0A0A0A, 0xFF141414, 0xFF1E1E1E, 0xFF282828}},
        {greyRle, {0xFF0A0A0A, 0xFF0A0A0A, 0xFF282828, 0xFF282828}},
    };
    for (const auto& [file, pixels] : greys) {
        TextureObject::Image image;
        ASSERT_TRUE(TextureObject::DecodeImage(file.data(), file.size(), "g.tga", image));
        EXPECT_EQ(image.pixels, pixels);
    }

    // JPEG is lossy: a flat colour comes back within a few steps.
    Bytes flat;
    for (int i = 0; i < 16 * 8; ++i)
        flat.insert(flat.end(), {200, 100, 50});
    const Bytes jpeg = writeWithStb(Written::Jpeg, 16, 8, 3, flat);
    TextureObject::Image image;
    ASSERT_TRUE(TextureObject::DecodeImage(jpeg.data(), jpeg.size(), "j.jpg", image));
    ASSERT_EQ(image.pixels.size(), 128u);
    for (uint32_t pixel : image.pixels) {
        // JPEG stores no alpha, so the pixels have to come out opaque.
        EXPECT_EQ(pixel >> 24, 255u);
        EXPECT_NEAR(static_cast<int>((pixel >> 16) & 255), 200, 3);
        EXPECT_NEAR(static_cast<int>((pixel >> 8) & 255), 100, 3);
        EXPECT_NEAR(static_cast<int>(pixel & 255), 50, 3);
    }
}

TEST(ImageReaderTest, OtherDataIsDeclinedAndDamagedImagesNameTheFile) {
    TextureObject::Image image;
    const Bytes bmp = {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    const Bytes type2 = makeTga(1, 1, 24, {1, 2, 3});
    const Bytes badHeader = makeTga(1, 1, 7, {1, 2, 3}, 10); // 7 bits per pixel
    const Bytes noWidth = makeTga(0, 4, 8, {}, 3);
    // DecodeImage leaves uncompressed true-colour TGA files to DecodeTga. A zero width is declined
    // here, while DecodeTga throws for it. The empty vector may pass a null pointer along with
    // size 0.
    for (const Bytes& data : {bmp, type2, badHeader, noWidth, Bytes{}})
        EXPECT_FALSE(TextureObject::DecodeImage(data.data(), data.size(), "x", image));

    const Bytes png = writeWithStb(Written::Png, 4, 4, 4, Bytes(64, 77));
    Bytes damaged = png;
    // The closing chunk of a PNG takes 12 bytes, so cutting 20 also removes the checksum and the
    // last bytes of the compressed pixel data.
    damaged.resize(png.size() - 20);
    expectCorrupt(TextureObject::DecodeImage, damaged, "Corrupt image");
    // The signature and the header chunk fill 33 bytes. The file stays recognisable as a PNG and
    // its size can be read, but it ends before any pixel data.
    Bytes noPixels(png.begin(), png.begin() + 40);
    expectCorrupt(TextureObject::DecodeImage, noPixels, "Corrupt image");
}

// Texture files on disk, loaded through the recording device.
class TextureObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the path, so tests of this fixture do not see one
        // another's files.
        dir = fs::temp_directory_path() /
              ("kaz_texture_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted earlier run may have left under the same name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const Bytes& data) const {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test loads it. Binary mode keeps bytes that look like line ends unchanged.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    void writeText(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // A 4 x 2 opaque TGA whose first pixel's blue byte is `tag`.
    void writeTga(const std::string& name, uint8_t tag) const {
        Bytes pixels(4 * 2 * 3, 0x40);
        pixels[0] = tag;
        write(name, makeTga(4, 2, 24, pixels));
    }
    // Reads the first byte of the top level, the blue value that writeTga sets, so a test can tell
    // which file a frame came from.
    static uint8_t tagOf(Texture2D* texture) { return texture->GetLevel(0)->GetData()[0]; }

    RecordingModule module;
    fs::path dir;
};

TEST_F(TextureObjectTest, LoadsATgaIntoAStaticA8R8G8B8TextureAndDropsLevels) {
    writeTga("wall.tga", 9);
    TextureObject texture;
    // The second argument is the number of mip levels to drop.
    texture.Load(path("wall.tga"), 1);
    ASSERT_EQ(texture.GetFrameCount(), 1u);
    Texture2D* frame = texture.GetFirstFrame();
    EXPECT_EQ(frame->GetFormat(), FormatA8R8G8B8);
    EXPECT_EQ(frame->GetUsage(), UsageStatic);
    EXPECT_TRUE(frame->HasMipMaps());
    // The texture still reports its full width. Only the Build call, logged as level count, width
    // and height, shows the smaller 2 x 1 size.
    EXPECT_EQ(frame->GetWidth(), 4);
    // Chain 4x2, 2x1, 1x1; one level dropped.
    EXPECT_TRUE(module.log().contains("Texture2D::Build(2,2,1)"));
    EXPECT_EQ(frame->GetLevel(0)->GetData()[3], 255);
    // Without an animation list the rate is 0, and a request for any time has to give the single
    // frame.
    EXPECT_EQ(texture.GetFrameRate(), 0);
    EXPECT_EQ(texture.GetFrame(12.5f), frame);
}

// Uncompressed true-colour TGA pixels start right after the 18-byte header: an identification
// field or a colour map that the header announces is not skipped, its bytes are read as pixels.
TEST_F(TextureObjectTest, TgaPixelsStartAfterTheHeaderWhateverItAnnounces) {
    // The size check must accept this: the inserted bytes make the file longer than its pixels
    // need, and the surplus at the end is ignored.
    struct Case {
        const char* what;
        size_t headerByte;
        uint8_t value;
        Bytes announced;
    };
    const Case cases[] = {
        {"identification field of 4 bytes", 0, 4, {0x11, 0x22, 0x33, 0x44}},
        // Colour map type 1 with one 24-bit entry (length in bytes 5-6, entry size in byte 7).
        {"colour map of one entry", 1, 1, {0x99, 0x98, 0x97}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = makeTga(2, 1, 32, {1, 2, 3, 4, 5, 6, 7, 8});
        data[c.headerByte] = c.value;
        if (c.headerByte == 1) {
            data[5] = 1;
            data[7] = 24;
        }
        // Placed right behind the header, where the announced field belongs. In the first case the
        // four bytes become the whole first pixel. In the second the three bytes are followed by
        // the 1 of the real data.
        data.insert(data.begin() + 18, c.announced.begin(), c.announced.end());
        write("labelled.tga", data);
        TextureObject texture;
        texture.Load(path("labelled.tga"), 0);
        ASSERT_EQ(texture.GetFrameCount(), 1u);
        const uint8_t* level = texture.GetFirstFrame()->GetLevel(0)->GetData();
        // Two pixels of 4 bytes each, compared with the 8 bytes that follow the header.
        EXPECT_EQ(Bytes(level, level + 8), Bytes(data.begin() + 18, data.begin() + 26));
    }
}

TEST_F(TextureObjectTest, TextFilesKeepAllTheirLevels) {
    write("logo.tex", makeText(4, 4, 1, {0xFF0000FF, 0xFFFF0000}, std::vector<uint32_t>(16, 1)));
    TextureObject texture;
    // Two levels are asked to be dropped, yet the device must still get all three: 4 x 4, 2 x 2
    // and 1 x 1.
    texture.Load(path("logo.tex"), 2);
    ASSERT_EQ(texture.GetFrameCount(), 1u);
    EXPECT_TRUE(module.log().contains("Texture2D::Build(3,4,4)"));
    const uint8_t* pixel = texture.GetFirstFrame()->GetLevel(0)->GetData();
    // Index 1 selects 0xFFFF0000, which lies in memory as 00 00 FF FF.
    EXPECT_EQ(pixel[0], 0x00);
    EXPECT_EQ(pixel[2], 0xFF);
    EXPECT_EQ(pixel[3], 0xFF);
}

TEST_F(TextureObjectTest, PngAndJpegLoadLikeTgaAndKeepThePowerOfTwoRule) {
    write("paint.png", writeWithStb(Written::Png, 4, 2, 4, Bytes(32, 200)));
    TextureObject png;
    png.Load(path("paint.png"), 1);
    ASSERT_EQ(png.GetFrameCount(), 1u);
    EXPECT_TRUE(module.log().contains("Texture2D::Build(2,2,1)"));
    // The alpha from the PNG reaches the texture, so 200 and not 255 is expected.
    EXPECT_EQ(png.GetFirstFrame()->GetLevel(0)->GetData()[3], 200);

    write("photo.jpg", writeWithStb(Written::Jpeg, 6, 4, 3, Bytes(72, 128)));
    TextureObject jpeg;
    try {
        jpeg.Load(path("photo.jpg"), 0);
        ADD_FAILURE() << "loaded a 6 x 4 image";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Non Power of two");
    }
    // The failed load must leave no half-made frame behind.
    EXPECT_EQ(jpeg.GetFrameCount(), 0u);
}

TEST_F(TextureObjectTest, UnknownFormatsAreReportedAfterEveryReaderDeclined) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"bitmap.bmp", {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}},
        {"v101.tex", makeText(1, 1, 8, {1}, {0}, 101)},
        {"empty.tga", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.data);
        // A new object for each file, so no frame from an earlier case can hide a failure.
        TextureObject texture;
        try {
            texture.Load(path(c.name), 0);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.module, kModule);
            EXPECT_EQ(e.error, "Unknown file format");
            EXPECT_EQ(e.description,
                      "The file format is unknown. The engine supports DDS, TGA and JPG only");
        }
        EXPECT_EQ(texture.GetFrameCount(), 0u);
    }
}

TEST_F(TextureObjectTest, MissingFilesGiveNoFrames) {
    // The last two names are shorter than an extension such as ".tga", so working out the name of
    // the animation list must not assume one is there.
    for (const std::string& name : {path("missing.tga"), std::string("ab"), std::string("")}) {
        TextureObject texture;
        texture.Load(name, 0);
        EXPECT_EQ(texture.GetFrameCount(), 0u);
        EXPECT_EQ(texture.GetFrame(0.0f), nullptr);
        EXPECT_EQ(texture.GetFirstFrame(), nullptr);
    }
    // A missing file must be noticed before a texture is requested from the device.
    EXPECT_TRUE(module.log().starting("CreateTexture2D").empty());
}

TEST_F(TextureObjectTest, AnimationListGivesFramesAndFrameRate) {
    writeTga("fire0.tga", 10);
    writeTga("fire1.tga", 11);
    writeTga("fire.tga", 99); // the texture itself is not loaded when a list exists
    // The list starts with the frame rate, followed by file names separated by any mix of spaces,
    // tabs and line ends. The names carry no directory and are looked up next to the list.
    writeText("fire.anm", "10\r\n fire0.tga\tfire1.tga\n\n");
    TextureObject texture;
    texture.Load(path("fire.tga"), 0);
    ASSERT_EQ(texture.GetFrameCount(), 2u);
    EXPECT_EQ(texture.GetFrameRate(), 10);
    struct Case {
        float time;
        uint8_t tag;
    };
    // The frame is the whole part of time x rate, wrapped to the frame count: 0.35 x 10 = 3.5
    // gives 3, which wraps to frame 1. For -0.1 the product is -1, which also has to end on frame
    // 1 and not on a negative index. Huge times and NaN fall back to frame 0.
    const Case cases[] = {{0.0f, 10},  {0.25f, 10}, {0.1f, 11},  {0.2f, 10}, {0.35f, 11},
                          {-0.1f, 11}, {-0.2f, 10}, {1e30f, 10}, {NAN, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(tagOf(texture.GetFrame(c.time)), c.tag) << c.time;
    EXPECT_EQ(tagOf(texture.GetFirstFrame()), 10);
}

TEST_F(TextureObjectTest, ListEntriesThatCannotBeOpenedAddNoFrame) {
    writeTga("a.tga", 1);
    fs::create_directory(dir / "folder");
    // The missing file and the directory are skipped. The repeated name counts twice, so two
    // frames remain.
    writeText("anim.anm", "25 a.tga missing.tga folder a.tga");
    TextureObject texture;
    texture.Load(path("anim.tga"), 0);
    EXPECT_EQ(texture.GetFrameRate(), 25);
    ASSERT_EQ(texture.GetFrameCount(), 2u);
    // 0.04 x 25 is 1, so this asks for the second frame, which is a texture of its own although
    // both come from the same file.
    EXPECT_NE(texture.GetFrame(0.0f), texture.GetFrame(0.04f));
}

TEST_F(TextureObjectTest, AListNamingItselfIsDecodedOnceAndRejected) {
    // List entries are read as pictures and not as further lists, so a list that names itself
    // cannot recurse. Its text is simply no known picture format.
    writeText("loop.anm", "5 loop.anm");
    TextureObject texture;
    try {
        texture.Load(path("loop.tga"), 0);
        ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Unknown file format");
    }
}

TEST_F(TextureObjectTest, ListsWithoutANumberOrFramesAndDirectoriesNamedLikeLists) {
    writeText("none.anm", "+12");
    TextureObject empty;
    // A list with a rate but no names still counts as the list: the rate is kept and there are no
    // frames.
    empty.Load(path("none.tga"), 0);
    EXPECT_EQ(empty.GetFrameRate(), 12);
    EXPECT_EQ(empty.GetFrameCount(), 0u);

    writeTga("b.tga", 3);
    // "fast" is not a number, so it is treated as a file name. No such file exists, which leaves
    // b.tga as the only frame.
    writeText("words.anm", "fast b.tga");
    TextureObject words;
    words.Load(path("words.tga"), 0); // no number: rate 0, names read from the start
    EXPECT_EQ(words.GetFrameRate(), 0);
    EXPECT_EQ(words.GetFrameCount(), 1u);

    // A directory with the list's name is no list: the texture itself loads.
    writeTga("stone.tga", 4);
    fs::create_directory(dir / "stone.anm");
    TextureObject stone;
    stone.Load(path("stone.tga"), 0);
    ASSERT_EQ(stone.GetFrameCount(), 1u);
    EXPECT_EQ(tagOf(stone.GetFirstFrame()), 4);
}

TEST_F(TextureObjectTest, NonPowerOfTwoFilesAndMissingDeviceAreErrors) {
    // 3 x 2 pixels of 3 bytes are exactly 18, so the file itself is valid and only the width of 3
    // is refused.
    write("odd.tga", makeTga(3, 2, 24, Bytes(18, 1)));
    TextureObject odd;
    EXPECT_THROW(odd.Load(path("odd.tga"), 0), Exception);
    EXPECT_EQ(odd.GetFrameCount(), 0u);

    writeTga("ok.tga", 1);
    // Leaves no current device although the fixture's module still exists. The file is valid and
    // readable, so the error can only come from the missing device.
    RenderSystem::Reset();
    TextureObject noDevice;
    try {
        noDevice.Load(path("ok.tga"), 0);
        ADD_FAILURE() << "loaded without a device";
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, kModule);
        EXPECT_NE(e.description.find("ok.tga"), std::string::npos);
    }
}

} // namespace
} // namespace KAZ
