/*
 * Allocates a tightly packed pixel buffer, reads and writes single pixels in it, and halves it
 * into the next mip level. Allocate checks the byte count before touching the old pixels, then
 * sets the size fields that GetPixel and SetPixel use for their offsets. Downsample sizes its
 * target through Allocate, then runs a kernel for X8R8G8B8 and A8R8G8B8 when both sides exceed 1,
 * and otherwise averages pixel by pixel.
 */
#include "graphics/Surface.h"

#include "core/Exception.h"
#include "graphics/DownsampleKernels.h"

#include <cstring>
#include <string>
#include <utility>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Graphics (Surface)";

uint32_t checkedSize(int32_t bytesPerPixel, int32_t width, int32_t height) {
    if (width < 0 || height < 0)
        throw Exception(kModule, "Invalid size",
                        "Cannot allocate a surface of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels.");
    // Widened before multiplying so that an oversized result can be seen: 65536 x 65536 at 4 bytes
    // is 17179869184, which would wrap to 0 in 32 bits.
    const uint64_t size = static_cast<uint64_t>(bytesPerPixel) * static_cast<uint64_t>(width) *
                          static_cast<uint64_t>(height);
    if (size > UINT32_MAX)
        throw Exception(kModule, "Invalid size",
                        "A surface of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels does not fit in memory.");
    return static_cast<uint32_t>(size);
}

} // namespace

Surface::~Surface() = default;

void Surface::Allocate(PixelFormat newFormat, int32_t newWidth, int32_t newHeight) {
    // A refused size leaves the surface as it was.
    const int32_t newBytesPerPixel = BytesPerPixel(newFormat);
    const uint32_t newSize = checkedSize(newBytesPerPixel, newWidth, newHeight);
    // Should the allocation fail, the surface is empty rather than sized over no pixels.
    data.reset();
    width = height = pitch = 0;
    size = 0;
    data = std::make_unique_for_overwrite<uint8_t[]>(newSize);
    format = newFormat;
    width = newWidth;
    height = newHeight;
    bytesPerPixel = newBytesPerPixel;
    pitch = bytesPerPixel * width;
    size = newSize;
}

PixelColor Surface::GetPixel(int32_t x, int32_t y) const {
    // In a surface 8 pixels wide at 4 bytes each, pixel (3, 2) starts at byte 2 * 32 + 3 * 4 = 76.
    return ReadPixel(format, data.get() + static_cast<ptrdiff_t>(y) * pitch +
                                 static_cast<ptrdiff_t>(x) * bytesPerPixel);
}

void Surface::SetPixel(const PixelColor& color, int32_t x, int32_t y) {
    WritePixel(format,
               data.get() + static_cast<ptrdiff_t>(y) * pitch +
                   static_cast<ptrdiff_t>(x) * bytesPerPixel,
               color);
}

void Surface::Downsample(Surface* destination) const {
    if (!destination)
        return;
    if (destination == this) {
        // Re-allocating would free the pixels being read: filter into a copy first.
        Surface next;
        // next is another object, so this recursion goes one level deep.
        Downsample(&next);
        *destination = std::move(next);
        return;
    }
    // An odd side rounds down, so 5 gives 2, while 1 stays 1 so that a long thin surface can keep
    // shrinking to 1 x 1.
    const int32_t newWidth = width == 1 ? 1 : width / 2;
    const int32_t newHeight = height == 1 ? 1 : height / 2;
    // A matching destination keeps its buffer, so refilling a chain does not reallocate.
    if (destination->width != newWidth || destination->height != newHeight ||
        destination->format != format)
        destination->Allocate(format, newWidth, newHeight);

    if ((format == FormatX8R8G8B8 || format == FormatA8R8G8B8) && width > 1 && height > 1) {
        kernels::Downsample32Best()(data.get(), static_cast<size_t>(pitch), destination->data.get(),
                                    static_cast<size_t>(destination->pitch), newWidth, newHeight,
                                    format == FormatX8R8G8B8);
        return;
    }
    // A side of 1 has no second texel, so a step of 0 reads the same one twice: in a 1 x 4
    // surface, output row 1 is the mean of rows 2 and 3.
    const int32_t stepX = width == 1 ? 0 : 1;
    const int32_t stepY = height == 1 ? 0 : 1;
    for (int32_t y = 0; y < newHeight; ++y) {
        for (int32_t x = 0; x < newWidth; ++x) {
            const PixelColor a = GetPixel(2 * x, 2 * y);
            const PixelColor b = GetPixel(2 * x + stepX, 2 * y);
            const PixelColor c = GetPixel(2 * x, 2 * y + stepY);
            const PixelColor d = GetPixel(2 * x + stepX, 2 * y + stepY);
            destination->SetPixel({(a.red + b.red + c.red + d.red) * 0.25f,
                                   (a.green + b.green + c.green + d.green) * 0.25f,
                                   (a.blue + b.blue + c.blue + d.blue) * 0.25f,
                                   (a.alpha + b.alpha + c.alpha + d.alpha) * 0.25f},
                                  x, y);
        }
    }
}

} // namespace KAZ
