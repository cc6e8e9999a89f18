#pragma once

#include "graphics/Device.h"
#include "graphics/PixelFormat.h"
#include "graphics/Surface.h"
#include "graphics/Volume.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

enum TextureType : int32_t {
    TextureType2D = 0,
    TextureTypeCube = 1,
    TextureType3D = 2,
};

// Base of the three texture kinds. The engine side keeps the CPU levels; the render module
// derives from the concrete classes and supplies the platform halves (PlatformBuild, Bind,
// SetAsRenderTarget).
class Texture : public DeviceObject {
public:
    ~Texture() override;

    virtual TextureType GetType() const = 0;
    // Sets the platform texture (none when never built) on sampler `stage`.
    virtual void Bind(int32_t stage) = 0;

    PixelFormat GetFormat() const { return format; }
    TextureUsage GetUsage() const { return usage; }

protected:
    // Platform half of Build: creates the platform texture on first use and copies the
    // current levels into it (render targets get no upload).
    virtual void PlatformBuild() = 0;

    TextureUsage usage = UsageStatic;
    PixelFormat format = FormatX8R8G8B8;
};

class Texture2D : public Texture {
public:
    ~Texture2D() override;

    // Allocates level 0. Throws "Texture already created" on a second call and "Non Power of
    // two" unless each size is zero or a power of two.
    void Create(PixelFormat format, TextureUsage usage, int32_t width, int32_t height,
                bool mipMaps);
    // Completes the mip chain (recomputing levels 1 and up from level 0), deletes the first
    // `levelsToDrop` levels (at least one level is always kept) and uploads. Nothing happens
    // before Create.
    void Build(int32_t levelsToDrop);

    TextureType GetType() const override { return TextureType2D; }
    // Makes level 0 render target 0 (render-target usage only).
    virtual void SetAsRenderTarget() = 0;

    // Level `index` (0 = largest remaining), null when out of range.
    Surface* GetLevel(size_t index);
    const Surface* GetLevel(size_t index) const;
    size_t GetLevelCount() const { return levels.size(); }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    bool HasMipMaps() const { return mipMaps; }

private:
    std::vector<std::unique_ptr<Surface>> levels;
    int32_t width = 0;
    int32_t height = 0;
    bool mipMaps = false;
};

// The engine never fills cube textures itself; Create/Build give them the same level handling
// as 2D textures with six faces per level (face order: -X, +X, -Y, +Y, -Z, +Z).
class TextureCube : public Texture {
public:
    static constexpr int32_t FaceCount = 6;
    struct Level {
        std::unique_ptr<Surface> faces[FaceCount];
    };

    ~TextureCube() override;

    // Allocates level 0 of every face with edge length `size`. Same errors as Texture2D.
    void Create(PixelFormat format, TextureUsage usage, int32_t size, bool mipMaps);
    // Completes every face's mip chain and uploads. Nothing happens before Create.
    void Build();

    TextureType GetType() const override { return TextureTypeCube; }
    virtual void SetAsRenderTarget(int32_t face) = 0;

    // Face `face` of level `level`, null when either is out of range.
    Surface* GetFace(size_t level, int32_t face);
    const Surface* GetFace(size_t level, int32_t face) const;
    size_t GetLevelCount() const { return levels.size(); }
    int32_t GetSize() const { return size; }
    bool HasMipMaps() const { return mipMaps; }

private:
    std::vector<std::unique_ptr<Level>> levels;
    int32_t size = 0;
    bool mipMaps = false;
};

class Texture3D : public Texture {
public:
    ~Texture3D() override;

    // Allocates level 0. Throws "Texture already created" on a second call and "Non Power of
    // two" unless each size is zero or a power of two.
    void Create(PixelFormat format, TextureUsage usage, int32_t width, int32_t height,
                int32_t depth, bool mipMaps);
    // Completes the mip chain (its length follows width and height only) and uploads.
    void Build();

    TextureType GetType() const override { return TextureType3D; }

    Volume* GetLevel(size_t index);
    const Volume* GetLevel(size_t index) const;
    size_t GetLevelCount() const { return levels.size(); }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    int32_t GetDepth() const { return depth; }
    bool HasMipMaps() const { return mipMaps; }

private:
    std::vector<std::unique_ptr<Volume>> levels;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    bool mipMaps = false;
};

} // namespace KAZ
