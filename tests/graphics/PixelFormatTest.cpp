/*
 * Pins down how pixels are laid out in memory and how colours convert to and from those bytes. The
 * size table and the half-float conversions are tested first, since the pixel cases build on them.
 * A shared list of pixel cases then runs through a read test and a write-back test on a Surface,
 * and the last tests call ReadPixel and WritePixel directly for values out of range and unknown
 * formats. Conversions truncate instead of rounding, and many expected numbers depend on that.
 */
#include "graphics/PixelFormat.h"
#include "graphics/Surface.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace KAZ {
namespace {

TEST(PixelFormatTest, BytesPerPixelFollowsTheFormatTable) {
    // Indexed by the numeric value of the format. Values 5 to 7 have no pixel layout and give 0,
    // like values outside the range.
    const int32_t expected[] = {2, 4, 4, 2, 8, 0, 0, 0};
    for (int32_t format = 0; format < 8; ++format)
        EXPECT_EQ(BytesPerPixel(static_cast<PixelFormat>(format)), expected[format]) << format;
    EXPECT_EQ(BytesPerPixel(static_cast<PixelFormat>(-1)), 0);
    EXPECT_EQ(BytesPerPixel(static_cast<PixelFormat>(99)), 0);
}

TEST(PixelFormatTest, PowerOfTwoIsExactlyOneBit) {
    // Zero needs its own check, because the usual test x & (x - 1) == 0 would accept it.
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(256));
    EXPECT_TRUE(IsPowerOfTwo(0x80000000u));
    EXPECT_FALSE(IsPowerOfTwo(96));
    EXPECT_FALSE(IsPowerOfTwo(0xFFFFFFFFu));
}

struct HalfCase {
    uint16_t half;
    float value;
};

TEST(HalfFloatTest, HalfToFloat) {
    // A half has 1 sign bit, 5 exponent bits and 10 mantissa bits. 0x3555 has exponent 13 and
    // mantissa 341, so it is 2^(13 - 15) x (1 + 341 / 1024) = 0.333251953125. With exponent 0 the
    // value is mantissa x 2^-24, which makes 0x0001 the smallest step.
    const HalfCase cases[] = {
        {0x0000, 0.0f},
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x3555, 0.333251953125f},
        {0x7BFF, 65504.0f},
        {0x0400, 6.103515625e-05f},
        {0x0001, 5.9604644775390625e-08f},
        {0x03FF, 6.097555160522461e-05f},
        {0x8001, -5.9604644775390625e-08f},
        {0x7C00, INFINITY},
        {0xFC00, -INFINITY},
    };
    for (const HalfCase& c : cases)
        EXPECT_EQ(HalfToFloat(c.half), c.value) << std::hex << c.half;
    // -0.0f compares equal to 0.0f, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x8000), 0.0f);
    // NaN is unequal to itself, so these two cannot sit in the table above. An exponent of all
    // ones with any mantissa bit set is NaN.
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7C01)));
    EXPECT_TRUE(std::isnan(HalfToFloat(0xFE00)));
}

TEST(HalfFloatTest, FloatToHalfTruncatesAndSaturatesToInfinity) {
    // The low mantissa bits are cut off: 65535 has more ones than ten bits can hold and drops to
    // 65504. NaN must keep a nonzero mantissa, hence 0x7C01, or it would turn into infinity. Tiny
    // negative values keep their sign as 0x8000.
    const HalfCase cases[] = {
        {0x0000, 0.0f},
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x3555, 1.0f / 3.0f}, // truncated: 0x3555.5 does not round up
        {0x3BFF, 0.99999994f}, // rounding would give 1.0
        {0x7BFF, 65504.0f},
        {0x7BFF, 65535.0f}, // below 2^16 keeps the largest finite half
        {0x7C00, 65536.0f}, // 2^16 and above become infinity
        {0xFC00, -1.0e9f},
        {0x0400, 6.103515625e-05f},        // smallest normal, 2^-14
        {0x0200, 3.0517578125e-05f},       // 2^-15: subnormal
        {0x0001, 5.9604644775390625e-08f}, // 2^-24: smallest subnormal
        {0x0000, 5.0e-08f},                // below 2^-24
        {0x8000, -1.0e-30f},
        {0x7C00, INFINITY},
        {0xFC00, -INFINITY},
        {0x7C01, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const HalfCase& c : cases)
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    // Every finite half survives the round trip.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // The loop counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and not
        // end.
        const uint16_t half = static_cast<uint16_t>(h);
        // Infinities are covered by the tables, and NaN patterns need not come back with the same
        // bits.
        if ((half & 0x7C00) == 0x7C00)
            continue;
        ASSERT_EQ(FloatToHalf(HalfToFloat(half)), half) << std::hex << h;
    }
}

struct PixelCase {
    const char* name;
    PixelFormat format;
    // In memory order. The length must equal the bytes per pixel of the format.
    std::vector<uint8_t> bytes;
    PixelColor color; // what GetPixel reads from `bytes`
};

class PixelAccessTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelAccessTest, GetPixelReadsTheDocumentedLayout) {
    const PixelCase& c = GetParam();
    Surface surface;
    surface.Allocate(c.format, 2, 1);
    // Stops the test before the copy below could run past the surface.
    ASSERT_EQ(static_cast<size_t>(surface.GetBytesPerPixel()), c.bytes.size());
    // The second pixel of the row is used, so a read that ignores x would find the wrong bytes.
    std::memcpy(surface.GetData() + c.bytes.size(), c.bytes.data(), c.bytes.size());
    const PixelColor read = surface.GetPixel(1, 0);
    EXPECT_FLOAT_EQ(read.red, c.color.red);
    EXPECT_FLOAT_EQ(read.green, c.color.green);
    EXPECT_FLOAT_EQ(read.blue, c.color.blue);
    EXPECT_FLOAT_EQ(read.alpha, c.color.alpha);
}

TEST_P(PixelAccessTest, SetPixelWritesBackTheSameBytes) {
    const PixelCase& c = GetParam();
    Surface surface;
    // One column and two rows: here the offset comes from y instead of x.
    surface.Allocate(c.format, 1, 2);
    std::memcpy(surface.GetData() + c.bytes.size(), c.bytes.data(), c.bytes.size());
    const PixelColor read = surface.GetPixel(0, 1);
    std::vector<uint8_t> expected = c.bytes;
    if (c.format == FormatX8R8G8B8)
        expected[3] = 255; // the unused byte is written as 255
    // The filler makes a SetPixel that writes nothing, or only some of the bytes, visible.
    std::memset(surface.GetData() + c.bytes.size(), 0xAB, c.bytes.size());
    // Truncation makes this strict: 0x33 is read as 51 / 255, and a product just below 51 would be
    // written as 50.
    surface.SetPixel(read, 0, 1);
    EXPECT_EQ(std::vector<uint8_t>(surface.GetData() + c.bytes.size(),
                                   surface.GetData() + 2 * c.bytes.size()),
              expected);
}

// Packed values are stored low byte first: {0x41, 0x08} is 0x0841, so red is 0x0841 >> 11 = 1,
// green is (0x0841 >> 5) & 63 = 2 and blue is 1. The four-channel half format holds alpha first,
// then red, green and blue.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelAccessTest,
    ::testing::Values(
        PixelCase{"R5G6B5White", FormatR5G6B5, {0xFF, 0xFF}, {1, 1, 1, 1}},
        PixelCase{"R5G6B5Red", FormatR5G6B5, {0x00, 0xF8}, {1, 0, 0, 1}},
        PixelCase{"R5G6B5Green", FormatR5G6B5, {0xE0, 0x07}, {0, 1, 0, 1}},
        PixelCase{"R5G6B5Mixed", FormatR5G6B5, {0x41, 0x08}, {1 / 31.0f, 2 / 63.0f, 1 / 31.0f, 1}},
        PixelCase{"X8R8G8B8",
                  FormatX8R8G8B8,
                  {0x40, 0x80, 0xFF, 0x12},
                  {1.0f, 128 / 255.0f, 64 / 255.0f, 1.0f}},
        PixelCase{"A8R8G8B8",
                  FormatA8R8G8B8,
                  {0x40, 0x80, 0xFF, 0x33},
                  {1.0f, 128 / 255.0f, 64 / 255.0f, 0.2f}},
        PixelCase{"R16F", FormatR16F, {0x00, 0x3C}, {1, 0, 0, 1}},
        PixelCase{"A16B16G16R16F",
                  FormatA16B16G16R16F,
                  {0x00, 0x38, 0x00, 0x3C, 0x00, 0xC0, 0x00, 0x34},
                  {1, -2, 0.25f, 0.5f}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

TEST(PixelFormatTest, X8R8G8B8ReadsAlphaOneWhateverTheFourthByte) {
    for (uint8_t fourth : {0x00, 0x7F, 0xFF}) {
        const uint8_t pixel[4] = {1, 2, 3, fourth};
        EXPECT_EQ(ReadPixel(FormatX8R8G8B8, pixel).alpha, 1.0f);
    }
}

TEST(PixelFormatTest, WritingTruncatesAndKeepsTheLowByteWithoutClamping) {
    uint8_t pixel[4] = {};
    // Memory order is blue, green, red, alpha, so the first component ends up in pixel[2]. Green
    // becomes 126 and blue 129 after the cut to 8 bits.
    WritePixel(FormatA8R8G8B8, pixel, {0.999f, 1.5f, -0.5f, 0.5f});
    EXPECT_EQ(pixel[2], 254);           // truncate(254.7)
    EXPECT_EQ(pixel[1], 382 & 0xFF);    // 1.5 x 255 = 382.5, low byte
    EXPECT_EQ(pixel[0], (-127) & 0xFF); // toward zero, then the low byte
    EXPECT_EQ(pixel[3], 127);
    // NaN and huge values stay defined (0 before the low byte is taken).
    WritePixel(FormatA8R8G8B8, pixel, {NAN, 1e20f, -1e20f, INFINITY});
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these inputs
    // need handling before the cast. The earlier write left nonzero bytes, so the zeros come from
    // this one.
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 0);
    // R5G6B5 combines ((R << 6 | G) << 5) | B with each part cut to 8 bits.
    uint8_t packed[2] = {};
    WritePixel(FormatR5G6B5, packed, {0.5f, 0.5f, 0.5f, 1.0f});
    // 0.5 x 31 truncates to 15 and 0.5 x 63 to 31, which packs to 0x7BEF.
    EXPECT_EQ(packed[0] | (packed[1] << 8), (((15 << 6) | 31) << 5) | 15);
}

TEST(PixelFormatTest, UnknownFormatsReadOpaqueBlackAndWriteNothing) {
    uint8_t pixel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t format : {5, 6, 7, 8, -3}) {
        const PixelColor read = ReadPixel(static_cast<PixelFormat>(format), pixel);
        EXPECT_EQ(read.red, 0.0f);
        EXPECT_EQ(read.green, 0.0f);
        EXPECT_EQ(read.blue, 0.0f);
        EXPECT_EQ(read.alpha, 1.0f);
        WritePixel(static_cast<PixelFormat>(format), pixel, {1, 1, 1, 1});
    }
    EXPECT_EQ(pixel[0], 1);
    EXPECT_EQ(pixel[7], 8);
}

} // namespace
} // namespace KAZ
