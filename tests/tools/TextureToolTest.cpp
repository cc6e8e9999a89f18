/*
 * Checks that pictures survive quantizing, index packing and decoding as textures, and that the
 * two command-line programs report success and failure through their exit codes. Test pixels are
 * 0xAARRGGBB words: one helper unpacks them into an RGBA picture for the encoder, another decodes
 * the finished file back into such words, so input and output compare directly. The program tests
 * work on files in a temporary folder and run the real executables through the shell.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Exception.h"
#include "graphics/TextureObject.h"
#include "scene/SceneTestSupport.h"
#include "tools/ImageTools.h"
#include "tools/TextureTool.h"

namespace KAZ {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Splits each word into R, G, B, A bytes, so 0x80FF8000 becomes FF 80 00 80. The number of words
// is not checked against width x height; the caller must match them.
RgbaImage pictureOf(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
    RgbaImage image{width, height, {}};
    for (uint32_t c : argb)
        image.rgba.insert(image.rgba.end(),
                          {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
    return image;
}

// A failed decode is recorded without stopping the test, so the caller's own comparison still runs
// on whatever pixels were left.
std::vector<uint32_t> decodeText(const std::vector<uint8_t>& file) {
    TextureObject::Image image;
    EXPECT_TRUE(TextureObject::DecodeText(file.data(), file.size(), "t.tex", image));
    return image.pixels;
}

TEST(TextureToolTest, FewColoursSurviveEveryIndexWidthExactly) {
    for (uint32_t bits = 1; bits <= 8; ++bits) {
        SCOPED_TRACE(bits);
        // 16 x 16 pixels using exactly 2^bits colours, alpha included.
        std::vector<uint32_t> pixels;
        for (uint32_t i = 0; i < 256; ++i) {
            // 7 is odd, so it shares no factor with 2^bits and k takes each value below 2^bits
            // equally often. With bits = 3 it runs 0, 7, 6, 5, 4, 3, 2, 1 and repeats.
            const uint32_t k = (i * 7) % (1u << bits);
            pixels.push_back(((255 - k) << 24) | (k << 16) | ((k * 3 % 256) << 8) | (k ^ 0x5A));
        }
        // The palette has room for exactly as many colours as the picture uses, so nothing may be
        // merged.
        const PalettizedImage palettized = quantizeMedianCut(pictureOf(16, 16, pixels), 1u << bits);
        EXPECT_EQ(palettized.palette.size(), 1u << bits);
        const std::vector<uint8_t> file = encodeTextFile(palettized, bits);
        // Four bytes per palette entry, then 256 packed indices. For bits = 3 that is 28 + 32 + 96
        // = 156.
        EXPECT_EQ(file.size(), 28 + 4 * (1u << bits) + 256 * bits / 8);
        EXPECT_EQ(decodeText(file), pixels);
    }
}

TEST(TextureToolTest, MedianCutFindsClustersAndKeepsGradientsClose) {
    // Nine in ten pixels dark grey with a little noise, one in ten bright red: two colours are
    // one per cluster, each the mean of its pixels.
    std::vector<uint32_t> pixels;
    // The red channel drops by 0, 1 or 2, nine in total over ten red pixels, so its mean is 240 -
    // 0.9 = 239.1, stored as 0xEF. The greys average 10 + 20/9 = 12.2, stored as 12.
    for (uint32_t i = 0; i < 100; ++i)
        pixels.push_back(i % 10 == 0 ? 0xFFF03232u - (i % 3) * 0x010000u
                                     : 0xFF000000u | ((10 + i % 5) * 0x010101u));
    const PalettizedImage two = quantizeMedianCut(pictureOf(10, 10, pixels), 2);
    ASSERT_EQ(two.palette.size(), 2u);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t colour = two.palette[two.indices[i]];
        const bool red = i % 10 == 0;
        EXPECT_EQ(colour >> 16 & 255, red ? 0xEFu : 12u) << i;
        EXPECT_EQ(colour & 255, red ? 0x32u : 12u) << i;
    }

    // A smooth 64 x 64 gradient of 4096 colours in 16: no pixel strays far.
    std::vector<uint32_t> gradient;
    // Red and green run from 0 to 252 in steps of 4 while blue stays at 128. An even split into 4
    // x 4 boxes spans 60 per channel, which puts a box's edge 30 from its mean; the limit of 40
    // below leaves some slack.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            gradient.push_back(0xFF000000u | (x * 4) << 16 | (y * 4) << 8 | 128);
    const PalettizedImage sixteen = quantizeMedianCut(pictureOf(64, 64, gradient), 16);
    ASSERT_EQ(sixteen.palette.size(), 16u);
    for (size_t i = 0; i < gradient.size(); ++i) {
        const uint32_t colour = sixteen.palette[sixteen.indices[i]];
        for (int shift : {16, 8}) {
            const int d = int(colour >> shift & 255) - int(gradient[i] >> shift & 255);
            ASSERT_LE(std::abs(d), 40) << i;
        }
    }
}

TEST(TextureToolTest, ImpossibleIndexWidthsAndIndicesAreRefused) {
    const PalettizedImage image{2, 1, {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u}, {0, 2}};
    for (uint32_t bits : {0u, 9u})
        EXPECT_THROW(encodeTextFile(image, bits), Exception) << bits;
    // The message is checked as well as the type, so the exception is caught by hand; reaching
    // ADD_FAILURE means nothing was thrown.
    try {
        encodeTextFile(image, 1); // index 2 needs two bits
        ADD_FAILURE() << "encoded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Index out of range");
    }
    // Two bits could address four entries, yet a palette of three is accepted because the indices
    // used, 0 and 2, both exist in it.
    EXPECT_EQ(decodeText(encodeTextFile(image, 2)),
              (std::vector<uint32_t>{0xFF000000u, 0xFF808080u}));
}

TEST(TextureToolTest, AnimationListsNameTheFramesInOrderForTheEngine) {
    TempFolder folder;
    fs::create_directories(folder.file("frames"));
    const RgbaImage frame = pictureOf(2, 2, std::vector<uint32_t>(4, 0xFF102030u));
    // The frames are written out of name order and in three formats, beside a text file that must
    // not be listed.
    writeFileBytes(folder.file("frames/f02.png"), encodePng(frame));
    writeFileBytes(folder.file("frames/f01.tga"), encodeTga32(frame));
    writeFileBytes(folder.file("frames/f10.tex"), encodeTextFile(quantizeMedianCut(frame, 2), 1));
    writeFileBytes(folder.file("frames/notes.txt"), {'h', 'i'});

    // The names are relative to the folder of the list, not to the frames' folder, and the frame
    // rate comes first. The returned text is written to disk by the test.
    const std::string list = animationList(folder.file("frames"), folder.file("fire.anm"), 12);
    EXPECT_EQ(list, "12\nframes/f01.tga\nframes/f02.png\nframes/f10.tex\n");
    writeFileBytes(folder.file("fire.anm"), std::vector<uint8_t>(list.begin(), list.end()));

    // Declared before the texture, so it is destroyed after it.
    test::RecordingModule module;
    TextureObject texture;
    // No fire.tga was written, so the rate and the frame count can only come from the fire.anm
    // beside that name.
    texture.Load(folder.file("fire.tga"), 0);
    EXPECT_EQ(texture.GetFrameRate(), 12);
    EXPECT_EQ(texture.GetFrameCount(), 3u);

    fs::create_directories(folder.file("empty"));
    try {
        animationList(folder.file("empty"), folder.file("x.anm"), 10);
        ADD_FAILURE() << "listed an empty folder";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "No frames");
    }
}

// The command-line tools sit beside the test program.
int run(const std::string& command) {
    // Resolving the running program's own link finds the tools whatever the current directory is.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const int status = std::system(((bin / command).string() + " >/dev/null 2>&1").c_str());
    // -1 means the shell did not exit normally; it equals none of the codes the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ToolProgramsTest, KaztextureRoundTripsAndReportsBadArguments) {
    TempFolder folder;
    std::vector<uint32_t> pixels;
    // Two colours, one of them half transparent, fit a 1-bit index without loss, so the picture
    // read back must match byte for byte.
    for (uint32_t i = 0; i < 32; ++i)
        pixels.push_back(i % 3 == 0 ? 0xFF0000FFu : 0x80FF8000u);
    writeFileBytes(folder.file("in.png"), encodePng(pictureOf(8, 4, pixels)));
    writeFileBytes(folder.file("odd.png"),
                   encodePng(pictureOf(3, 4, std::vector<uint32_t>(12, 1))));

    EXPECT_EQ(
        run("kaztexture text " + folder.file("in.png") + " " + folder.file("in.tex") + " --bits 1"),
        0);
    EXPECT_EQ(run("kaztexture image " + folder.file("in.tex") + " " + folder.file("back.png")), 0);
    const RgbaImage back = readImageFile(folder.file("back.png"));
    EXPECT_EQ(back.rgba, pictureOf(8, 4, pixels).rgba);
    EXPECT_EQ(readFileBytes(folder.file("in.tex"))[20], 1); // bits per index

    // A width of 3 is refused with code 1; with --resize the same picture is accepted and comes
    // out 4 wide.
    EXPECT_EQ(run("kaztexture text " + folder.file("odd.png") + " " + folder.file("odd.tex")), 1);
    EXPECT_EQ(run("kaztexture text " + folder.file("odd.png") + " " + folder.file("odd.tex") +
                  " --resize"),
              0);
    EXPECT_EQ(readImageFile(folder.file("odd.tex")).width, 4u);

    EXPECT_EQ(run("kaztexture --help"), 0);
    // Code 2 stands for a command line that makes no sense (a bad option value or an unknown
    // verb), code 1 for work that failed, such as a missing input.
    EXPECT_EQ(run("kaztexture text " + folder.file("in.png") + " x.tex --bits 9"), 2);
    EXPECT_EQ(run("kaztexture shrink a b"), 2);
    EXPECT_EQ(run("kaztexture image " + folder.file("missing.png") + " x.png"), 1);
}

TEST(ToolProgramsTest, KazconvertHelpSummaryAndErrors) {
    TempFolder folder;
    // The smallest useful model: three vertices and the one triangle between them.
    std::ofstream(folder.file("tri.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    EXPECT_EQ(run("kazconvert --help"), 0);
    EXPECT_EQ(run("kazconvert only-one-path"), 2);
    EXPECT_EQ(run("kazconvert " + folder.file("missing.obj") + " " + folder.file("m.f3d")), 1);
    EXPECT_EQ(run("kazconvert " + folder.file("tri.obj") + " " + folder.file("tri.f3d")), 0);
    EXPECT_TRUE(fs::exists(folder.file("tri.f3d")));
}

} // namespace
} // namespace KAZ
