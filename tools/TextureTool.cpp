/*
 * Reduces pictures to a palette, packs the result into a "TEXT" texture file and builds the text
 * list of an animation's frames. quantizeMedianCut counts the distinct colours, splits them into
 * boxes, averages the boxes and then matches the pixels to those averages. encodeTextFile accepts
 * that result if the indices fit the chosen number of bits. animationList stands apart and works
 * on file names alone.
 */
#include "tools/TextureTool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/Exception.h"

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Tools (Texture)";

using Rgba = std::array<uint8_t, 4>;

// Channels are held as R, G, B, A, so {1, 2, 3, 255} becomes 0xFF010203.
uint32_t packArgb(const Rgba& c) {
    return (static_cast<uint32_t>(c[3]) << 24) | (static_cast<uint32_t>(c[0]) << 16) |
           (static_cast<uint32_t>(c[1]) << 8) | c[2];
}

struct Colour {
    Rgba value;
    uint64_t count;
};

// A range of the colour list that becomes one palette entry, with the spread of its pixels:
// the pixel-weighted sum of squared deviations from the mean, per channel and in total.
struct Box {
    // Half-open, by position in the colour list. Boxes do not overlap, so sorting inside one
    // leaves the others valid.
    size_t begin, end;
    uint64_t pixels;
    int widestChannel;
    double error;
};

Box makeBox(const std::vector<Colour>& colours, size_t begin, size_t end) {
    Box box{begin, end, 0, 0, 0.0};
    double sum[4] = {0, 0, 0, 0}, squares[4] = {0, 0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
        const double n = static_cast<double>(colours[i].count);
        box.pixels += colours[i].count;
        for (int c = 0; c < 4; ++c) {
            sum[c] += n * colours[i].value[c];
            squares[c] += n * colours[i].value[c] * colours[i].value[c];
        }
    }
    double widest = -1.0;
    for (int c = 0; c < 4; ++c) {
        // Sum of squares minus squared sum over n, which needs no second pass for the mean. Pixels
        // of 10 and 20 give 500 - 900 / 2 = 50, the same as 25 + 25. The box must not be empty,
        // since this divides by its pixels.
        const double spread = squares[c] - sum[c] * sum[c] / static_cast<double>(box.pixels);
        box.error += spread;
        if (spread > widest) {
            widest = spread;
            box.widestChannel = c;
        }
    }
    return box;
}

// Where to cut a box sorted along channel c: the cut that leaves the two halves the least
// spread along it (at the median pixel for evenly spread colours, between clusters otherwise).
size_t bestCut(const std::vector<Colour>& colours, const Box& box, int c) {
    double totalN = 0, totalSum = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
        totalN += static_cast<double>(colours[i].count);
        totalSum += static_cast<double>(colours[i].count) * colours[i].value[c];
    }
    // The squares' sum is the same for every cut: minimising the spread is maximising
    // sum_left^2 / n_left + sum_right^2 / n_right.
    double n = 0, sum = 0, bestScore = -1.0;
    size_t best = box.begin + 1;
    // Stops before the last colour so that the right half is not empty and totalN - n stays above
    // zero. For values 0, 10 and 100 of one pixel each, the scores are 6050 and 10050, so the cut
    // falls before 100.
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
        n += static_cast<double>(colours[i].count);
        sum += static_cast<double>(colours[i].count) * colours[i].value[c];
        const double score = sum * sum / n + (totalSum - sum) * (totalSum - sum) / (totalN - n);
        if (score > bestScore) {
            bestScore = score;
            best = i + 1;
        }
    }
    return best;
}

} // namespace

PalettizedImage quantizeMedianCut(const RgbaImage& image, uint32_t maxColours) {
    if (maxColours == 0)
        throw Exception(kModule, "Invalid palette size", "a palette needs at least one colour.");
    PalettizedImage out;
    out.width = image.width;
    out.height = image.height;
    const size_t pixelCount = static_cast<size_t>(image.width) * image.height;

    std::map<uint32_t, uint64_t> counts; // ordered: the result does not depend on hashing
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = image.rgba.data() + 4 * i;
        ++counts[packArgb({p[0], p[1], p[2], p[3]})];
    }
    std::vector<Colour> colours;
    colours.reserve(counts.size());
    for (const auto& [argb, count] : counts)
        colours.push_back(
            {{uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)}, count});

    std::vector<Box> boxes;
    if (!colours.empty())
        boxes.push_back(makeBox(colours, 0, colours.size()));
    // With no more distinct colours than maxColours, splitting goes on until each has its own box
    // and so its exact palette entry.
    while (boxes.size() < maxColours) {
        // Split the box whose pixels spread most; one of a single colour cannot be split.
        Box* widest = nullptr;
        for (Box& box : boxes)
            if (box.end - box.begin > 1 && (!widest || box.error > widest->error))
                widest = &box;
        if (!widest)
            break;
        // A copy, because *widest is replaced by the left half before box.end is read for the
        // right half.
        const Box box = *widest;
        const int c = box.widestChannel;
        std::sort(colours.begin() + static_cast<ptrdiff_t>(box.begin),
                  colours.begin() + static_cast<ptrdiff_t>(box.end),
                  [c](const Colour& a, const Colour& b) {
                      // Equal channel values fall back to the packed colour, which is unique in
                      // the list; std::sort does not keep the order of ties, so the cut could
                      // otherwise vary between libraries.
                      return a.value[c] != b.value[c] ? a.value[c] < b.value[c]
                                                      : packArgb(a.value) < packArgb(b.value);
                  });
        const size_t cut = bestCut(colours, box, c);
        *widest = makeBox(colours, box.begin, cut);
        // Comes last: push_back may move the boxes and leave widest dangling.
        boxes.push_back(makeBox(colours, cut, box.end));
    }

    std::unordered_map<uint32_t, uint32_t> indexOf;
    for (const Box& box : boxes) {
        std::array<uint64_t, 4> sum = {0, 0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i)
            for (int c = 0; c < 4; ++c)
                sum[c] += colours[i].value[c] * colours[i].count;
        Rgba mean;
        // Adding half the pixel count rounds to the nearest: a sum of 5 over 2 pixels gives (5 +
        // 1) / 2 = 3.
        for (int c = 0; c < 4; ++c)
            mean[c] = static_cast<uint8_t>((sum[c] + box.pixels / 2) / box.pixels);
        out.palette.push_back(packArgb(mean));
    }

    auto channel = [](uint32_t argb, int c) {
        static constexpr int kShift[4] = {16, 8, 0, 24};
        return static_cast<int>((argb >> kShift[c]) & 255);
    };
    out.indices.resize(pixelCount);
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = image.rgba.data() + 4 * i;
        const uint32_t argb = packArgb({p[0], p[1], p[2], p[3]});
        auto found = indexOf.find(argb);
        if (found == indexOf.end()) {
            // The whole palette is searched, since the mean of a neighbouring box can be closer
            // than that of the colour's own. Alpha weighs as much as the other channels, and a tie
            // goes to the lower index.
            uint32_t best = 0;
            int64_t bestDistance = std::numeric_limits<int64_t>::max();
            for (uint32_t k = 0; k < out.palette.size(); ++k) {
                int64_t distance = 0;
                for (int c = 0; c < 4; ++c) {
                    const int d = channel(argb, c) - channel(out.palette[k], c);
                    distance += d * d;
                }
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = k;
                }
            }
            found = indexOf.emplace(argb, best).first;
        }
        out.indices[i] = found->second;
    }
    return out;
}

std::vector<uint8_t> encodeTextFile(const PalettizedImage& image, uint32_t bits) {
    if (bits < 1 || bits > 8)
        throw Exception(kModule, "Invalid index size",
                        std::to_string(bits) + " bits per index; 1 to 8 are possible.");
    const size_t pixelCount = static_cast<size_t>(image.width) * image.height;
    if (image.indices.size() != pixelCount)
        throw Exception(kModule, "Invalid picture",
                        std::to_string(image.indices.size()) + " indices for " +
                            std::to_string(image.width) + " x " + std::to_string(image.height) +
                            " pixels.");
    std::vector<uint8_t> out;
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The tag and six 32-bit values make 28 bytes; palette entries of four bytes follow, low byte
    // first, so blue leads and alpha ends.
    out.insert(out.end(), {'T', 'E', 'X', 'T'});
    put32(100);
    put32(image.width);
    put32(image.height);
    put32(0);
    put32(bits);
    put32(static_cast<uint32_t>(image.palette.size()));
    for (uint32_t colour : image.palette)
        put32(colour);
    const size_t start = out.size();
    // Pixels form one run of bits without padding between rows; just the end is rounded up to a
    // byte. 3 x 3 pixels of 3 bits take 27 bits, so 4 bytes. The zero fill matters because the
    // loop ORs into it.
    out.resize(start + (pixelCount * bits + 7) / 8, 0);
    for (size_t k = 0; k < pixelCount; ++k) {
        const uint32_t index = image.indices[k];
        if (index >> bits || index >= image.palette.size())
            throw Exception(kModule, "Index out of range",
                            "pixel " + std::to_string(k) + " uses colour " + std::to_string(index) +
                                ", which " + std::to_string(bits) + " bits or the palette of " +
                                std::to_string(image.palette.size()) + " cannot hold.");
        // Low bits come first. With 3 bits, pixel 2 starts at bit 6; index 5 shifted by 6 is
        // 0x140, so 0x40 goes into byte 0 and 1 into byte 1.
        const size_t bit = k * bits;
        // At most 8 bits: the index spans two bytes at most.
        const uint32_t shifted = index << (bit % 8);
        out[start + bit / 8] |= static_cast<uint8_t>(shifted);
        // Skipped when nothing spills over, which also keeps the last pixel from touching a byte
        // past the end.
        if (shifted >> 8)
            out[start + bit / 8 + 1] |= static_cast<uint8_t>(shifted >> 8);
    }
    return out;
}

std::string animationList(const std::string& folder, const std::string& listPath,
                          int32_t frameRate) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw Exception(kModule, "No frame folder", "\"" + folder + "\" is not a folder.");
    std::vector<fs::path> frames;
    // If the folder cannot be opened, the error code form gives an empty range, and the call ends
    // in the exception for no frames.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() &&
            (ext == ".tga" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tex"))
            frames.push_back(entry.path());
    }
    if (frames.empty())
        throw Exception(kModule, "No frames",
                        "\"" + folder + "\" holds no TGA, PNG, JPEG or \"TEXT\" pictures.");
    // Directory order is unspecified. The sort compares text, so frame10.tga comes before
    // frame2.tga and numbers need leading zeros to play in order.
    std::sort(frames.begin(), frames.end());
    const fs::path listFolder = fs::absolute(fs::path(listPath).parent_path(), error);
    std::string text = std::to_string(frameRate) + "\n";
    for (const fs::path& frame : frames) {
        // Names are relative to the list's own folder and use forward slashes. The white space
        // check covers this whole relative path, so a folder name with a space in it is refused as
        // well.
        const std::string name =
            fs::relative(fs::absolute(frame, error), listFolder, error).generic_string();
        if (name.find_first_of(" \t\r\n") != std::string::npos)
            throw Exception(kModule, "Unusable frame name",
                            "\"" + name + "\": the list separates names by white space.");
        text += name + "\n";
    }
    return text;
}

} // namespace KAZ
