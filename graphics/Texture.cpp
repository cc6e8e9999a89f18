/*
 * Builds the CPU level chains of 2D, cube and volume textures and hands them to the render module.
 * Create allocates level 0 and records the format and sizes; Build then adds empty levels if
 * mipmaps were asked for, fills each from the one above with Downsample, and ends in
 * PlatformBuild. A non-empty levels vector is what marks a texture as created: Create throws on
 * it, and Build returns early without it. The getters hand out pointers to levels the texture
 * still owns.
 */
#include "graphics/Texture.h"

#include "core/Exception.h"

#include <algorithm>
#include <bit>

namespace KAZ {

namespace {

bool sizePasses(int32_t value) {
    return value == 0 || IsPowerOfTwo(static_cast<uint32_t>(value));
}

// floor(log2(max(width, height))) + 1 levels; a texture without pixels gets just its level 0.
size_t mipLevelCount(int32_t width, int32_t height) {
    const uint32_t largest = static_cast<uint32_t>(std::max({width, height, 0}));
    // The bit width equals floor(log2) + 1: 256 x 64 gives 9, for larger sides of 256 down to 1.
    return largest == 0 ? 1 : static_cast<size_t>(std::bit_width(largest));
}

} // namespace

Texture::~Texture() = default;

// 2D ------------------------------------------------------------------------------------------

Texture2D::~Texture2D() = default;

void Texture2D::Create(PixelFormat newFormat, TextureUsage newUsage, int32_t newWidth,
                       int32_t newHeight, bool newMipMaps) {
    constexpr const char* module = "KAZ Graphics (Texture2D)";
    if (!levels.empty())
        throw Exception(module, "Texture already created", "Cannot recreate a texture.");
    if (!sizePasses(newWidth) || !sizePasses(newHeight))
        throw Exception(module, "Non Power of two", "Trying to create a non power of two surface.");
    // The level joins the vector after Allocate succeeds, so a throw leaves the texture uncreated
    // and Create can be called again.
    auto level = std::make_unique<Surface>();
    level->Allocate(newFormat, newWidth, newHeight);
    levels.push_back(std::move(level));
    format = newFormat;
    width = newWidth;
    height = newHeight;
    mipMaps = newMipMaps;
    usage = newUsage;
}

void Texture2D::Build(int32_t levelsToDrop) {
    if (levels.empty())
        return;
    // A chain that already has several levels keeps its length, so another Build refilters it
    // without growing it.
    if (mipMaps && levels.size() == 1) {
        const size_t count = mipLevelCount(width, height);
        // These start without pixels; Downsample sizes them when it fills them.
        while (levels.size() < count)
            levels.push_back(std::make_unique<Surface>());
    }
    // Each level reads the one before it, so the order must run from large to small. An 8 x 2
    // texture gives 4 x 1, 2 x 1 and 1 x 1.
    for (size_t i = 1; i < levels.size(); ++i)
        levels[i - 1]->Downsample(levels[i].get());
    // Dropping every level would leave nothing to upload: the smallest level always stays.
    const size_t drop = std::min(static_cast<size_t>(std::max(levelsToDrop, 0)), levels.size() - 1);
    // Erased after filtering, since the small levels are computed from the large ones. With 9
    // levels from 256 and 2 to drop, 7 remain and level 0 is 64 wide, while the width and height
    // fields keep the sizes given to Create.
    levels.erase(levels.begin(), levels.begin() + static_cast<ptrdiff_t>(drop));
    PlatformBuild();
}

// The pointer dies with its level, so do not hold one across a Build that drops levels.
Surface* Texture2D::GetLevel(size_t index) {
    return index < levels.size() ? levels[index].get() : nullptr;
}

const Surface* Texture2D::GetLevel(size_t index) const {
    return index < levels.size() ? levels[index].get() : nullptr;
}

// Cube ----------------------------------------------------------------------------------------

TextureCube::~TextureCube() = default;

void TextureCube::Create(PixelFormat newFormat, TextureUsage newUsage, int32_t newSize,
                         bool newMipMaps) {
    constexpr const char* module = "KAZ Graphics (TextureCube)";
    if (!levels.empty())
        throw Exception(module, "Texture already created", "Cannot recreate a texture.");
    if (!sizePasses(newSize))
        throw Exception(module, "Non Power of two", "Trying to create a non power of two surface.");
    // All six faces are allocated in a local level first, so a failure part way leaves no
    // half-filled level behind.
    auto level = std::make_unique<Level>();
    for (auto& face : level->faces) {
        face = std::make_unique<Surface>();
        face->Allocate(newFormat, newSize, newSize);
    }
    levels.push_back(std::move(level));
    format = newFormat;
    usage = newUsage;
    size = newSize;
    mipMaps = newMipMaps;
}

void TextureCube::Build() {
    if (levels.empty())
        return;
    if (mipMaps && levels.size() == 1) {
        // Faces are square, so the edge length alone sets the chain length: 64 gives 7.
        const size_t count = mipLevelCount(size, size);
        while (levels.size() < count) {
            auto level = std::make_unique<Level>();
            for (auto& face : level->faces)
                face = std::make_unique<Surface>();
            levels.push_back(std::move(level));
        }
    }
    // Each face is filtered from its own larger version; texels are not blended across cube edges.
    for (size_t i = 1; i < levels.size(); ++i)
        for (int32_t face = 0; face < FaceCount; ++face)
            levels[i - 1]->faces[face]->Downsample(levels[i]->faces[face].get());
    PlatformBuild();
}

Surface* TextureCube::GetFace(size_t level, int32_t face) {
    if (level >= levels.size() || face < 0 || face >= FaceCount)
        return nullptr;
    return levels[level]->faces[face].get();
}

const Surface* TextureCube::GetFace(size_t level, int32_t face) const {
    if (level >= levels.size() || face < 0 || face >= FaceCount)
        return nullptr;
    return levels[level]->faces[face].get();
}

// 3D ------------------------------------------------------------------------------------------

Texture3D::~Texture3D() = default;

void Texture3D::Create(PixelFormat newFormat, TextureUsage newUsage, int32_t newWidth,
                       int32_t newHeight, int32_t newDepth, bool newMipMaps) {
    constexpr const char* module = "KAZ Graphics (Texture3D)";
    if (!levels.empty())
        throw Exception(module, "Texture already created", "Cannot recreate a texture.");
    if (!sizePasses(newWidth) || !sizePasses(newHeight) || !sizePasses(newDepth))
        throw Exception(module, "Non Power of two", "Trying to create a non power of two texture.");
    auto level = std::make_unique<Volume>();
    level->Allocate(newFormat, newWidth, newHeight, newDepth);
    levels.push_back(std::move(level));
    format = newFormat;
    usage = newUsage;
    width = newWidth;
    height = newHeight;
    depth = newDepth;
    mipMaps = newMipMaps;
}

void Texture3D::Build() {
    if (levels.empty())
        return;
    if (mipMaps && levels.size() == 1) {
        // The depth does not count towards the chain length.
        const size_t count = mipLevelCount(width, height);
        // A 4 x 4 x 16 volume therefore stops at 3 levels.
        while (levels.size() < count)
            levels.push_back(std::make_unique<Volume>());
    }
    for (size_t i = 1; i < levels.size(); ++i)
        levels[i - 1]->Downsample(levels[i].get());
    PlatformBuild();
}

Volume* Texture3D::GetLevel(size_t index) {
    return index < levels.size() ? levels[index].get() : nullptr;
}

const Volume* Texture3D::GetLevel(size_t index) const {
    return index < levels.size() ? levels[index].get() : nullptr;
}

} // namespace KAZ
