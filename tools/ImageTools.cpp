/*
 * Turns picture files into RgbaImage values for the tools and back into TGA or PNG bytes. Reading
 * goes from readFileBytes through decodeImage, which offers the data to a chain of decoders and
 * converts the winner's A8R8G8B8 pixels to R, G, B, A bytes with the top row first. The encoders
 * and resampleToPowerOfTwo start from that same layout. No state is kept between calls; failures
 * are reported by throwing an Exception that carries kModule.
 */
#include "tools/ImageTools.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "core/Exception.h"
#include "core/NewFile.h"
#include "graphics/TextureObject.h"

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Tools (Image)";
constexpr size_t kTgaHeaderSize = 18;

// Uncompressed true-colour TGA as other programs write it: the engine's own reader takes the
// rows in file order and no identification field, as the engine's files are written; here the
// identification field is skipped and the origin bit says which row comes first (most
// programs write the bottom row first).
bool decodeTrueColourTga(const std::vector<uint8_t>& data, const std::string& name,
                         TextureObject::Image& image) {
    // The length test comes first, so the header bytes read below exist. PNG data (0x89, 'P') and
    // JPEG data (0xFF, 0xD8) fail the test of byte 1 and pass on to the later decoders, as do
    // palette and run-length TGAs. False means "not my format"; damage found after this point
    // throws instead.
    if (data.size() < kTgaHeaderSize || data[2] != 2 || data[1] != 0)
        return false;
    const size_t idLength = data[0];
    const uint32_t width = data[12] | (uint32_t(data[13]) << 8);
    const uint32_t height = data[14] | (uint32_t(data[15]) << 8);
    const uint32_t bits = data[16];
    const bool topFirst = (data[17] & 0x20) != 0;
    if (bits != 24 && bits != 32)
        return false; // 16-bit pictures: left to the general reader
    const size_t bytesPerPixel = bits / 8;
    // Computed in 64 bits: two 16-bit sides at 4 bytes a pixel can reach about 17 billion, which
    // would wrap in 32 bits and let a short file through.
    const uint64_t needed = uint64_t(width) * height * bytesPerPixel;
    // The identification length is compared before it is subtracted; the other way round the
    // unsigned difference could wrap to a huge value and the size test would pass.
    if (width == 0 || height == 0 || data.size() - kTgaHeaderSize < idLength ||
        needed > data.size() - kTgaHeaderSize - idLength)
        throw Exception(kModule, "Truncated file",
                        "\"" + name + "\": " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels of " + std::to_string(bits) +
                            " bits do not fit in its " + std::to_string(data.size()) + " bytes.");
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height);
    const uint8_t* in = data.data() + kTgaHeaderSize + idLength;
    for (uint32_t row = 0; row < height; ++row) {
        // Output rows run from the top. In a bottom-first file of height 4, file row 0 goes to y =
        // 3 and file row 3 to y = 0.
        const uint32_t y = topFirst ? row : height - 1 - row;
        for (uint32_t x = 0; x < width; ++x, in += bytesPerPixel) {
            // TGA stores a pixel as blue, green, red and then alpha. 24-bit pixels have no fourth
            // byte and become fully opaque.
            const uint32_t alpha = bytesPerPixel == 4 ? in[3] : 0xFF;
            image.pixels[size_t(y) * width + x] =
                (alpha << 24) | (uint32_t(in[2]) << 16) | (uint32_t(in[1]) << 8) | in[0];
        }
    }
    return true;
}

} // namespace

// Repacks R, G, B, A bytes into one A8R8G8B8 value, so bytes 10 20 30 FF (hex) give 0xFF102030.
// The coordinates are not checked: x must be below width and y below height.
uint32_t RgbaImage::pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[0]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

RgbaImage decodeImage(const std::vector<uint8_t>& data, const std::string& name) {
    TextureObject::Image decoded;
    // The order matters, because the first decoder that returns true ends the chain.
    // decodeTrueColourTga must come before DecodeTga, which would take the same files but ignore
    // their row order and identification field. DecodeTga then gets what was declined, such as
    // 16-bit pictures.
    const bool known = TextureObject::DecodeText(data.data(), data.size(), name, decoded) ||
                       decodeTrueColourTga(data, name, decoded) ||
                       TextureObject::DecodeTga(data.data(), data.size(), name, decoded) ||
                       TextureObject::DecodeImage(data.data(), data.size(), name, decoded);
    if (!known)
        throw Exception(kModule, "Unknown file format",
                        "\"" + name + "\" is neither a \"TEXT\", TGA, PNG nor JPEG picture.");
    RgbaImage image;
    image.width = decoded.width;
    image.height = decoded.height;
    image.rgba.resize(decoded.pixels.size() * 4);
    uint8_t* out = image.rgba.data();
    // Shifting takes the bytes out by value, so the R, G, B, A order does not depend on the
    // machine's byte order.
    for (uint32_t argb : decoded.pixels) {
        *out++ = static_cast<uint8_t>(argb >> 16);
        *out++ = static_cast<uint8_t>(argb >> 8);
        *out++ = static_cast<uint8_t>(argb);
        *out++ = static_cast<uint8_t>(argb >> 24);
    }
    return image;
}

RgbaImage readImageFile(const std::string& path) {
    return decodeImage(readFileBytes(path), path);
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception(kModule, "Cannot read file", "\"" + path + "\" cannot be opened.");
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad())
        throw Exception(kModule, "Cannot read file", "reading \"" + path + "\" failed.");
    return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Written beside and renamed over: a failed write leaves the file that was there whole.
    if (!replaceFile(path, bytes.data(), bytes.size()))
        throw Exception(kModule, "Cannot write file",
                        "\"" + path + "\" cannot be written: " + std::strerror(errno) + ".");
}

std::vector<uint8_t> encodeTga32(const RgbaImage& image) {
    // The header has 16 bits for each side; a larger value would lose its upper bits in the casts
    // below.
    if (image.width > 65535 || image.height > 65535)
        throw Exception(kModule, "Image too large",
                        "a TGA holds at most 65535 x 65535 pixels, not " +
                            std::to_string(image.width) + " x " + std::to_string(image.height) +
                            ".");
    // Bytes left at zero say that there is no identification field and no colour map, so the
    // pixels start right at byte 18. The sizes are stored low byte first: a width of 1024 becomes
    // 0x00, 0x04.
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;
    out[12] = static_cast<uint8_t>(image.width);
    out[13] = static_cast<uint8_t>(image.width >> 8);
    out[14] = static_cast<uint8_t>(image.height);
    out[15] = static_cast<uint8_t>(image.height >> 8);
    out[16] = 32;
    out[17] = 0x28; // 8 alpha bits, first row at the top
    out.reserve(18 + image.rgba.size());
    // Red and blue change places because TGA wants blue first. The i + 3 bound keeps the reads
    // inside the buffer even if its length is not a multiple of 4.
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        out.insert(out.end(),
                   {image.rgba[i + 2], image.rgba[i + 1], image.rgba[i], image.rgba[i + 3]});
    return out;
}

std::vector<uint8_t> encodePng(const RgbaImage& image) {
    std::vector<uint8_t> out;
    // stb takes a plain function pointer, so the lambda captures nothing and the output vector
    // travels through the context argument.
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data),
                      static_cast<uint8_t*>(data) + size);
    };
    // The 4 is the number of channels and the last argument is the length of a row in bytes; rows
    // follow one another without padding. A result of 0 means failure.
    if (!stbi_write_png_to_func(append, &out, static_cast<int>(image.width),
                                static_cast<int>(image.height), 4, image.rgba.data(),
                                static_cast<int>(image.width * 4)))
        throw Exception(kModule, "Cannot encode PNG",
                        "a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                            " picture could not be encoded.");
    return out;
}

uint32_t nearestPowerOfTwo(uint32_t size, uint32_t limit) {
    uint32_t power = 1;
    // Finds the largest power of two not above size, stopping at limit. A size of 0 gives 1.
    while (power < limit && power * 2 <= size)
        power *= 2;
    // Between power and 2 x power: the nearer by ratio (the geometric mean is the midpoint).
    if (power<limit&& static_cast<uint64_t>(size) * size> 2ull * power * power)
        power *= 2;
    return power;
}

RgbaImage resampleToPowerOfTwo(const RgbaImage& image, bool colour) {
    // The sides are rounded separately, so the proportions can change: 800 x 300 becomes 1024 x
    // 256. The default limit applies too, so a side of 8192 shrinks to 4096 although it is already
    // a power of two.
    const uint32_t width = nearestPowerOfTwo(image.width);
    const uint32_t height = nearestPowerOfTwo(image.height);
    if (width == image.width && height == image.height)
        return image;
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    // In the sRGB call, 3 names the alpha channel: alpha itself is filtered linearly and weights
    // the colours, so transparent pixels do not bleed into visible ones. The linear call treats
    // the four channels independently, so data in alpha leaves the other three alone. A stride of
    // 0 means tightly packed rows.
    const int ok =
        colour
            ? stbir_resize_uint8_srgb(image.rgba.data(), static_cast<int>(image.width),
                                      static_cast<int>(image.height), 0, out.rgba.data(),
                                      static_cast<int>(width), static_cast<int>(height), 0, 4, 3, 0)
            : stbir_resize_uint8(image.rgba.data(), static_cast<int>(image.width),
                                 static_cast<int>(image.height), 0, out.rgba.data(),
                                 static_cast<int>(width), static_cast<int>(height), 0, 4);
    if (!ok)
        throw Exception(kModule, "Cannot resample",
                        "resampling " + std::to_string(image.width) + " x " +
                            std::to_string(image.height) + " to " + std::to_string(width) + " x " +
                            std::to_string(height) + " failed.");
    return out;
}

} // namespace KAZ
