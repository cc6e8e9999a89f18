#pragma once

#include "graphics/PixelFormat.h"

#include <cstdint>
#include <memory>

namespace KAZ {

// A 2D CPU pixel buffer: one texture level. Rows are tightly packed (pitch = bytes per pixel
// x width).
class Surface {
public:
    Surface() = default;
    virtual ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    Surface& operator=(Surface&&) = default;

    // Frees the old pixels and allocates width x height uninitialised pixels. Throws when a
    // size is negative or the buffer would not fit 32 bits, leaving the surface as it was.
    void Allocate(PixelFormat format, int32_t width, int32_t height);

    // No bounds check: (x, y) must lie inside the surface.
    PixelColor GetPixel(int32_t x, int32_t y) const;
    void SetPixel(const PixelColor& color, int32_t x, int32_t y);

    // Writes the next mip level (half size, 2x2 box filter) into `destination`, re-allocating
    // it when its size or format differ. Null does nothing.
    void Downsample(Surface* destination) const;

    PixelFormat GetFormat() const { return format; }
    uint8_t* GetData() { return data.get(); }
    const uint8_t* GetData() const { return data.get(); }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    int32_t GetPitch() const { return pitch; }
    int32_t GetBytesPerPixel() const { return bytesPerPixel; }
    uint32_t GetSize() const { return size; }

private:
    PixelFormat format = FormatX8R8G8B8;
    std::unique_ptr<uint8_t[]> data;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t bytesPerPixel = 4;
    uint32_t size = 0;
};

} // namespace KAZ
