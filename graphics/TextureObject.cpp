#include "graphics/TextureObject.h"

#include "core/AssetFolder.h"
#include "core/Exception.h"
#include "core/File.h"
#include "graphics/Device.h"
#include "graphics/RenderSystem.h"
#include "graphics/Texture.h"

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <utility>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Graphics (TextureObject)";
constexpr uint32_t kTextVersion = 100;
constexpr size_t kTextHeaderSize = 28;
constexpr size_t kTgaHeaderSize = 18;
// Level 0 of a texture holds width x height 32-bit pixels whose byte size must fit 32 bits.
constexpr uint64_t kMaxPixels = UINT32_MAX / 4;
// The most pixels a byte of the stb-read formats can describe: deflate expands a byte to at most
// 1032, and a 1-bit PNG packs 8 pixels into each (JPEG and run-length TGA stay far below). A
// header that claims more pixels than its file could hold is damaged; decoding it would only
// allocate the claimed size and spin over missing data.
constexpr uint64_t kMaxPixelsPerByte = 1032 * 8;

uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void corrupt(const std::string& fileName, const std::string& error,
                          const std::string& fault) {
    throw Exception(kModule, error, "\"" + fileName + "\": " + fault);
}

void checkDimensions(const std::string& fileName, uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        corrupt(fileName, "Invalid dimensions",
                "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels; both sizes must be at least 1.");
    if (width > INT32_MAX || height > INT32_MAX || width * height > kMaxPixels)
        corrupt(fileName, "Dimensions overflow",
                "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is too large.");
}

// Where decoding stopped: at `count` when every index was in range, else at the first pixel
// whose index was not.
struct DecodeStop {
    uint64_t pixel;
    uint32_t index;
};

// Decodes `count` indices of Bits bits packed least significant bit first. The caller has
// checked that the stream holds them all in `available` bytes. Pixels whose index starts at
// least 8 bytes before the end read a whole 64-bit word; the last few assemble their bytes.
template <uint32_t Bits>
DecodeStop decodeIndices(const uint8_t* indices, uint64_t available, uint64_t count,
                         const uint32_t* colours, uint32_t paletteCount, uint32_t* out) {
    constexpr uint32_t mask = Bits == 32 ? 0xFFFFFFFFu : (1u << Bits) - 1u;
    if constexpr (Bits == 8) {
        for (uint64_t k = 0; k < count; ++k) {
            if (indices[k] >= paletteCount)
                return {k, indices[k]};
            out[k] = colours[indices[k]];
        }
        return {count, 0};
    }
    const uint64_t wordReads = std::endian::native == std::endian::little && available >= 8
                                   ? std::min(count, 8 * (available - 8) / Bits + 1)
                                   : 0;
    uint64_t k = 0;
    for (; k < wordReads; ++k) {
        const uint64_t bit = k * Bits;
        uint64_t word;
        std::memcpy(&word, indices + (bit >> 3), sizeof word);
        const uint32_t index = static_cast<uint32_t>(word >> (bit & 7)) & mask;
        if (index >= paletteCount)
            return {k, index};
        out[k] = colours[index];
    }
    for (; k < count; ++k) {
        const uint64_t bit = k * Bits;
        const uint64_t first = bit >> 3;
        uint64_t word = 0;
        for (uint64_t i = 0; i < 8 && first + i < available; ++i)
            word |= static_cast<uint64_t>(indices[first + i]) << (8 * i);
        const uint32_t index = static_cast<uint32_t>(word >> (bit & 7)) & mask;
        if (index >= paletteCount)
            return {k, index};
        out[k] = colours[index];
    }
    return {count, 0};
}

using DecodeFunction = DecodeStop (*)(const uint8_t*, uint64_t, uint64_t, const uint32_t*, uint32_t,
                                      uint32_t*);

// decodeIndices for 1 to 32 bits, indexed by the bit count.
template <size_t... Bits> constexpr auto makeDecoders(std::index_sequence<Bits...>) {
    return std::array<DecodeFunction, sizeof...(Bits)>{
        (Bits == 0 ? nullptr : &decodeIndices<static_cast<uint32_t>(Bits == 0 ? 1 : Bits)>)...};
}
constexpr auto kDecoders = makeDecoders(std::make_index_sequence<33>());

bool hasPrefix(const uint8_t* data, size_t size, std::initializer_list<uint8_t> prefix) {
    return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

// The formats handed to stb_image. Uncompressed true-colour TGA (type 2) stays with the engine's
// own reader; stb would honour the origin bit and skip the identification field, which that
// reader deliberately does not.
bool isStbFormat(const uint8_t* data, size_t size) {
    if (hasPrefix(data, size, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return true;
    if (hasPrefix(data, size, {0xFF, 0xD8, 0xFF}))
        return true;
    // TGA: colour-mapped (1), greyscale (3) and their run-length encoded forms (9, 10, 11).
    return size >= 3 &&
           (data[2] == 1 || data[2] == 3 || data[2] == 9 || data[2] == 10 || data[2] == 11);
}

// Only regular files are read (a FIFO or a device under that name could block or never end);
// a demo's files only inside its asset folder.
bool loadFile(File& file, const std::string& name, const AssetFolder* folder) {
    if (!folder)
        return file.load(name.c_str());
    std::string why;
    return file.load(*folder, name, why);
}

} // namespace

TextureObject::TextureObject() = default;
TextureObject::~TextureObject() = default;

bool TextureObject::DecodeText(const uint8_t* data, size_t size, const std::string& fileName,
                               Image& image) {
    if (size < 8 || std::memcmp(data, "TEXT", 4) != 0 || load32(data + 4) != kTextVersion)
        return false;
    if (size < kTextHeaderSize)
        corrupt(fileName, "Truncated file",
                "the \"TEXT\" header needs " + std::to_string(kTextHeaderSize) +
                    " bytes but the file has " + std::to_string(size) + ".");
    const uint32_t width = load32(data + 8);
    const uint32_t height = load32(data + 12);
    const uint32_t bits = load32(data + 20);
    const uint32_t paletteCount = load32(data + 24);
    if (bits < 1 || bits > 32)
        corrupt(fileName, "Invalid index size",
                std::to_string(bits) + " bits per pixel index; 1 to 32 are possible.");
    checkDimensions(fileName, width, height);
    const size_t afterHeader = size - kTextHeaderSize;
    if (paletteCount > afterHeader / 4)
        corrupt(fileName, "Truncated file",
                "the palette of " + std::to_string(paletteCount) + " colours needs " +
                    std::to_string(static_cast<uint64_t>(paletteCount) * 4) + " bytes but only " +
                    std::to_string(afterHeader) + " follow the header.");
    const uint8_t* palette = data + kTextHeaderSize;
    const uint8_t* indices = palette + static_cast<size_t>(paletteCount) * 4;
    const uint8_t* end = data + size;
    const uint64_t pixelCount = static_cast<uint64_t>(width) * height;
    const uint64_t neededBytes = (pixelCount * bits + 7) / 8;
    const uint64_t available = static_cast<uint64_t>(end - indices);
    if (neededBytes > available)
        corrupt(fileName, "Truncated file",
                std::to_string(width) + " x " + std::to_string(height) + " indices of " +
                    std::to_string(bits) + " bits need " + std::to_string(neededBytes) +
                    " bytes but only " + std::to_string(available) + " follow the palette.");

    std::vector<uint32_t> colours(paletteCount);
    for (uint32_t i = 0; i < paletteCount; ++i)
        colours[i] = load32(palette + 4 * static_cast<size_t>(i));

    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(pixelCount));
    uint32_t* out = image.pixels.data();
    const DecodeStop stop =
        kDecoders[bits](indices, available, pixelCount, colours.data(), paletteCount, out);
    if (stop.pixel < pixelCount)
        corrupt(fileName, "Palette index out of range",
                "pixel (" + std::to_string(stop.pixel % width) + ", " +
                    std::to_string(stop.pixel / width) + ") uses colour " +
                    std::to_string(stop.index) + " of a palette of " +
                    std::to_string(paletteCount) + ".");
    return true;
}

bool TextureObject::DecodeTga(const uint8_t* data, size_t size, const std::string& fileName,
                              Image& image) {
    // Only uncompressed true colour (image type 2) is read.
    if (size < 3 || data[2] != 2)
        return false;
    if (size < kTgaHeaderSize)
        corrupt(fileName, "Truncated file",
                "the TGA header needs " + std::to_string(kTgaHeaderSize) +
                    " bytes but the file has " + std::to_string(size) + ".");
    const uint32_t width = load16(data + 12);
    const uint32_t height = load16(data + 14);
    checkDimensions(fileName, width, height);
    const bool bits32 = (data[16] & 0xF8) == 32;
    const uint64_t pixelCount = static_cast<uint64_t>(width) * height;
    const uint64_t neededBytes = pixelCount * (bits32 ? 4 : 3);
    const uint64_t available = size - kTgaHeaderSize;
    if (neededBytes > available)
        corrupt(fileName, "Truncated file",
                std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
                    (bits32 ? "32" : "24") + " bits need " + std::to_string(neededBytes) +
                    " bytes but only " + std::to_string(available) + " follow the header.");

    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(pixelCount));
    const uint8_t* in = data + kTgaHeaderSize;
    uint32_t* out = image.pixels.data();
    if (bits32) {
        for (uint64_t i = 0; i < pixelCount; ++i, in += 4)
            out[i] = load32(in);
    } else {
        for (uint64_t i = 0; i < pixelCount; ++i, in += 3)
            out[i] = 0xFF000000u | (static_cast<uint32_t>(in[2]) << 16) |
                     (static_cast<uint32_t>(in[1]) << 8) | in[0];
    }
    return true;
}

bool TextureObject::DecodeImage(const uint8_t* data, size_t size, const std::string& fileName,
                                Image& image) {
    if (!isStbFormat(data, size) || size > INT32_MAX)
        return false;
    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    // A header stb does not recognise (a TGA type byte in some other file) is no image of ours.
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return false;
    checkDimensions(fileName, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > size * kMaxPixelsPerByte)
        corrupt(fileName, "Truncated file",
                "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels cannot be stored in " + std::to_string(size) + " bytes.");
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(data, length, &width, &height, &channels, 4), stbi_image_free);
    if (!rgba)
        corrupt(fileName, "Corrupt image",
                std::string("the image data cannot be decoded (") + stbi_failure_reason() + ").");

    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    const size_t pixelCount = static_cast<size_t>(image.width) * image.height;
    image.pixels.resize(pixelCount);
    const stbi_uc* in = rgba.get();
    for (size_t i = 0; i < pixelCount; ++i, in += 4)
        image.pixels[i] = (static_cast<uint32_t>(in[3]) << 24) |
                          (static_cast<uint32_t>(in[0]) << 16) |
                          (static_cast<uint32_t>(in[1]) << 8) | in[2];
    return true;
}

void TextureObject::Load(std::string path, int32_t levelsToDrop, const AssetFolder* folder) {
    // The list sits beside the texture: the same path with its last three characters "anm".
    const std::string listName = path.substr(0, path.size() >= 3 ? path.size() - 3 : 0) + "anm";
    File list;
    if (!loadFile(list, listName, folder)) {
        LoadFrame(path, levelsToDrop, folder);
        return;
    }

    const char* text = reinterpret_cast<const char*>(list.data());
    const char* end = text + list.size();
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    const char* p = text;
    while (p < end && isSpace(*p))
        ++p;
    // Like a "%d" read: an optional sign, then digits.
    if (p + 1 < end && *p == '+' && p[1] >= '0' && p[1] <= '9')
        ++p;
    int32_t rate = 0;
    const auto [next, error] = std::from_chars(p, end, rate);
    if (error == std::errc{}) {
        frameRate = rate;
        p = next;
    } else {
        frameRate = 0;
        if (error == std::errc::result_out_of_range)
            p = next;
    }

    const size_t slash = listName.find_last_of("\\/");
    const std::string directory = slash == std::string::npos ? "" : listName.substr(0, slash + 1);
    while (true) {
        while (p < end && isSpace(*p))
            ++p;
        const char* nameStart = p;
        while (p < end && !isSpace(*p))
            ++p;
        if (p == nameStart)
            break;
        LoadFrame(directory + std::string(nameStart, p), levelsToDrop, folder);
    }
}

void TextureObject::LoadFrame(const std::string& fileName, int32_t levelsToDrop,
                              const AssetFolder* folder) {
    File file;
    if (!loadFile(file, fileName, folder))
        return;
    // Messages name the file as the player sees it.
    const std::string shown = folder ? folder->display(fileName) : fileName;

    Image image;
    const bool isText = DecodeText(file.data(), file.size(), shown, image);
    if (!isText && !DecodeTga(file.data(), file.size(), shown, image) &&
        !DecodeImage(file.data(), file.size(), shown, image))
        throw Exception(kModule, "Unknown file format",
                        "The file format is unknown. The engine supports DDS, TGA and JPG only");

    Device* device = RenderSystem::GetCurrentDevice();
    std::unique_ptr<Texture2D> texture(device ? device->CreateTexture2D() : nullptr);
    if (!texture)
        throw Exception(kModule, "No device",
                        "\"" + shown + "\": no device to create the texture on.");
    texture->Create(FormatA8R8G8B8, UsageStatic, static_cast<int32_t>(image.width),
                    static_cast<int32_t>(image.height), true);
    uint8_t* level0 = texture->GetLevel(0)->GetData();
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(level0, image.pixels.data(), image.pixels.size() * sizeof(uint32_t));
    } else {
        for (uint32_t pixel : image.pixels) {
            for (int i = 0; i < 4; ++i)
                *level0++ = static_cast<uint8_t>(pixel >> (8 * i));
        }
    }
    // The engine's own format already carries the wanted size; only the others drop levels.
    texture->Build(isText ? 0 : levelsToDrop);
    frames.push_back(std::move(texture));
}

Texture2D* TextureObject::GetFrame(float time) const {
    if (frames.empty())
        return nullptr;
    const float product = static_cast<float>(frameRate) * time;
    // Truncated toward zero; NaN and products beyond the int range show frame 0.
    const int32_t frame =
        product > -2147483648.0f && product < 2147483648.0f ? static_cast<int32_t>(product) : 0;
    return frames[static_cast<uint32_t>(frame) % frames.size()].get();
}

Texture2D* TextureObject::GetFirstFrame() const {
    return frames.empty() ? nullptr : frames.front().get();
}

} // namespace KAZ
