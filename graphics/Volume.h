#pragma once

#include "graphics/PixelFormat.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace KAZ {

// A 3D CPU pixel buffer: one level of a volume texture.
class Volume {
public:
    // Returns the value of voxel (x, y, z) for Fill.
    using FillCallback = std::function<PixelColor(Volume& volume, int32_t x, int32_t y, int32_t z)>;

    Volume() = default;
    virtual ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    Volume& operator=(Volume&&) = default;

    // Sizes must be powers of two (zero passes); throws "Non Power of two" otherwise.
    void Allocate(PixelFormat format, int32_t width, int32_t height, int32_t depth);

    // No bounds check: (x, y, z) must lie inside the volume.
    PixelColor GetVoxel(int32_t x, int32_t y, int32_t z) const;
    void SetVoxel(const PixelColor& color, int32_t x, int32_t y, int32_t z);

    // Next mip level: each dimension halves unless it is 1; 2x2x2 box filter. Null does nothing.
    void Downsample(Volume* destination) const;

    // Sets every voxel (x innermost, then y, then z) to the callback's value.
    void Fill(const FillCallback& callback);

    PixelFormat GetFormat() const { return format; }
    uint8_t* GetData() { return data.get(); }
    const uint8_t* GetData() const { return data.get(); }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    int32_t GetDepth() const { return depth; }
    int32_t GetRowPitch() const { return rowPitch; }
    int32_t GetSlicePitch() const { return slicePitch; }
    int32_t GetBytesPerPixel() const { return bytesPerPixel; }
    uint32_t GetSize() const { return size; }

private:
    PixelFormat format = FormatA8R8G8B8;
    std::unique_ptr<uint8_t[]> data;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t rowPitch = 0;
    int32_t slicePitch = 0;
    int32_t bytesPerPixel = 4;
    uint32_t size = 0;
};

} // namespace KAZ
