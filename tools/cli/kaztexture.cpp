// kaztexture: converts pictures to and from the engine's palettized "TEXT" format and writes
// animation lists.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tools/ImageTools.h"
#include "tools/TextureTool.h"

namespace {

const char* kUsage = R"(usage:
  kaztexture text INPUT OUTPUT [--bits N] [--resize]
      PNG, JPEG or TGA to the engine's palettized "TEXT" format: a palette of at most 2^N
      colours (N = 1 to 8, default 8) chosen by median cut. The engine needs power-of-two
      sizes: --resize resamples other sizes to the nearest ones, else they are refused.
  kaztexture image INPUT OUTPUT
      Any picture the engine reads ("TEXT", TGA, PNG, JPEG) to PNG (OUTPUT ending in .png) or
      to 32-bit uncompressed TGA (any other name).
  kaztexture anm FOLDER OUTPUT.anm [--fps N]
      An animation list: the frame rate (default 25) and the pictures of FOLDER sorted by
      name, relative to the list's folder. The engine plays it for the texture named like the
      list with the extension of a picture (fire.anm for fire.tga).
  kaztexture --help
)";

// Compares backwards from both ends, ignoring case, so "A.PNG" ends with ".png". The size test
// must come first: it keeps the walk over `end` from running past the start of a shorter `text`.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           std::equal(end.rbegin(), end.rend(), text.rbegin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Hands back the exit code 2, so `main` can report and leave in one `return` statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "kaztexture: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only for a single
// set bit: 64 & 63 is 0, while 96 & 95 is 64. Zero would pass that test and is excluded
// separately.
bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

// Options are parsed before the command is known, so each is accepted with any command: --bits and
// --resize affect only `text`, --fps only `anm`. Returns 0 on success, 1 when the work fails and 2
// for wrong usage.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    uint32_t bits = 8;
    int32_t fps = 25;
    bool resize = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--bits" || arg == "--fps") {
            if (i + 1 >= argc)
                return usageError(arg + " needs a number");
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // Catches trailing characters as in "8x". An empty value passes as 0 and an
            // overflowing one as the limit of `long`; both are then stopped by the range checks
            // below.
            if (*end != '\0')
                return usageError(arg + " needs a number, not " + argv[i]);
            if (arg == "--bits") {
                // Checked while still a `long`, so the narrowing cast that follows cannot change
                // the value.
                if (value < 1 || value > 8)
                    return usageError("--bits takes 1 to 8");
                bits = static_cast<uint32_t>(value);
            } else {
                if (value < 1 || value > 1000)
                    return usageError("--fps takes 1 to 1000");
                fps = static_cast<int32_t>(value);
            }
        } else if (arg == "--resize") {
            resize = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            args.push_back(arg);
        }
    }
    // The command counts as one of the three, and its name is checked only further down.
    if (args.size() != 3)
        return usageError("a command and two paths are needed");
    const std::string& command = args[0];
    const std::string& input = args[1];
    const std::string& output = args[2];
    try {
        if (command == "text") {
            KAZ::RgbaImage image = KAZ::readImageFile(input);
            // Each side is tested on its own: 256 x 64 passes, 256 x 100 does not.
            if (!isPowerOfTwo(image.width) || !isPowerOfTwo(image.height)) {
                if (!resize) {
                    std::fprintf(stderr,
                                 "kaztexture: %s is %u x %u; the engine needs power-of-two "
                                 "sizes (--resize resamples)\n",
                                 input.c_str(), image.width, image.height);
                    return 1;
                }
                // Replaces the picture itself, so the palette, the file and the size printed at
                // the end all come from the resampled one.
                image = KAZ::resampleToPowerOfTwo(image, true);
            }
            // The colour limit follows from the index width: 4 bits allow 16 colours, whose
            // indices 0 to 15 all fit, as `encodeTextFile` demands.
            const KAZ::PalettizedImage palettized = KAZ::quantizeMedianCut(image, 1u << bits);
            // The bytes are complete before the write begins, so an exception from encoding leaves
            // an existing output file as it was.
            KAZ::writeFileBytes(output, KAZ::encodeTextFile(palettized, bits));
            // The palette can be smaller than the limit when the picture has few colours, so its
            // real size is printed.
            std::cout << "wrote " << output << ": " << image.width << " x " << image.height << ", "
                      << palettized.palette.size() << " colours, " << bits << " bits per pixel\n";
        } else if (command == "image") {
            const KAZ::RgbaImage image = KAZ::readImageFile(input);
            // Only the output's name decides the format: "out.PNG" gives a PNG, while "out.jpg" is
            // written as TGA data under that name.
            KAZ::writeFileBytes(output, endsWith(output, ".png") ? KAZ::encodePng(image)
                                                                 : KAZ::encodeTga32(image));
            std::cout << "wrote " << output << ": " << image.width << " x " << image.height << '\n';
        } else if (command == "anm") {
            // The output path is passed along because the entries are relative to its folder. A
            // folder without frames throws here, before anything is written.
            const std::string list = KAZ::animationList(input, output, fps);
            KAZ::writeFileBytes(output, std::vector<uint8_t>(list.begin(), list.end()));
            std::cout << "wrote " << output << '\n';
        } else {
            // Leaves with code 2, like the other usage errors, although it is inside the `try`
            // block.
            return usageError("unknown command " + command);
        }
    } catch (const KAZ::Exception& e) {
        std::fprintf(stderr, "kaztexture: %s: %s: %s\n", e.module.c_str(), e.error.c_str(),
                     e.description.c_str());
        return 1;
    }
    return 0;
}
