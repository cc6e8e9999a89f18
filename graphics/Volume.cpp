/*
 * Implements a 3D pixel buffer held in one contiguous heap block, with pixels packed along x, rows
 * along y and slices along z. Allocate fixes the format, sizes and pitches from which the voxel
 * accessors work out a byte address, so it has to run before voxels are read or written.
 * Downsample builds a half-size level on top of those accessors and allocates its destination when
 * the shape or format differs.
 */
#include "graphics/Volume.h"

#include "core/Exception.h"

#include <string>
#include <utility>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Graphics (Volume)";

// Zero passes because an empty volume is permitted; 1 and 64 pass too, while 3 or 6 fail.
bool sizePasses(int32_t value) {
    return value == 0 || IsPowerOfTwo(static_cast<uint32_t>(value));
}

} // namespace

Volume::~Volume() = default;

void Volume::Allocate(PixelFormat newFormat, int32_t newWidth, int32_t newHeight,
                      int32_t newDepth) {
    if (!sizePasses(newWidth) || !sizePasses(newHeight) || !sizePasses(newDepth))
        throw Exception(kModule, "Non Power of two", "Trying to create a non power of two volume.");
    // A 32-bit value with one bit set may still be negative (the sign bit alone).
    if (newWidth < 0 || newHeight < 0 || newDepth < 0)
        throw Exception(kModule, "Invalid size",
                        "Cannot allocate a volume of " + std::to_string(newWidth) + " x " +
                            std::to_string(newHeight) + " x " + std::to_string(newDepth) +
                            " voxels.");
    const int32_t newBytesPerPixel = BytesPerPixel(newFormat);
    // Multiplied in 64 bits: 2048 x 2048 x 1024 voxels of 4 bytes make 2^34, which 32-bit
    // arithmetic would wrap to 0 instead of exceeding the limit below.
    const uint64_t newSize = static_cast<uint64_t>(newBytesPerPixel) *
                             static_cast<uint64_t>(newWidth) * static_cast<uint64_t>(newHeight) *
                             static_cast<uint64_t>(newDepth);
    if (newSize > UINT32_MAX)
        throw Exception(kModule, "Invalid size",
                        "A volume of " + std::to_string(newWidth) + " x " +
                            std::to_string(newHeight) + " x " + std::to_string(newDepth) +
                            " voxels does not fit in memory.");
    // The size checks come before this first change, so a refused size leaves the old contents
    // intact. The old block is released before the new one is requested, so the two need not fit
    // in memory together.
    data.reset();
    format = newFormat;
    width = newWidth;
    height = newHeight;
    depth = newDepth;
    bytesPerPixel = newBytesPerPixel;
    rowPitch = bytesPerPixel * width;
    slicePitch = rowPitch * height;
    size = static_cast<uint32_t>(newSize);
    // The new voxels are left uninitialised; Fill or SetVoxel has to write them before they are
    // read.
    data = std::make_unique_for_overwrite<uint8_t[]>(size);
}

// With 4-byte pixels in a 4 x 2 x 2 volume, rowPitch is 16 and slicePitch 32, so voxel (3, 1, 1)
// starts at byte 32 + 16 + 12 = 60 of 64.
PixelColor Volume::GetVoxel(int32_t x, int32_t y, int32_t z) const {
    return ReadPixel(format, data.get() + static_cast<ptrdiff_t>(z) * slicePitch +
                                 static_cast<ptrdiff_t>(y) * rowPitch +
                                 static_cast<ptrdiff_t>(x) * bytesPerPixel);
}

void Volume::SetVoxel(const PixelColor& color, int32_t x, int32_t y, int32_t z) {
    WritePixel(format,
               data.get() + static_cast<ptrdiff_t>(z) * slicePitch +
                   static_cast<ptrdiff_t>(y) * rowPitch + static_cast<ptrdiff_t>(x) * bytesPerPixel,
               color);
}

void Volume::Downsample(Volume* destination) const {
    if (!destination)
        return;
    if (destination == this) {
        // Re-allocating would free the voxels being read: filter into a copy first.
        Volume next;
        Downsample(&next);
        *destination = std::move(next);
        return;
    }
    const int32_t newWidth = width == 1 ? 1 : width / 2;
    const int32_t newHeight = height == 1 ? 1 : height / 2;
    const int32_t newDepth = depth == 1 ? 1 : depth / 2;
    if (destination->width != newWidth || destination->height != newHeight ||
        destination->depth != newDepth || destination->format != format)
        destination->Allocate(format, newWidth, newHeight, newDepth);

    // A dimension of 1 has no second voxel. Step 0 reads the first one twice instead, so there are
    // still eight samples and the weight of 0.125 holds.
    const int32_t stepX = width == 1 ? 0 : 1;
    const int32_t stepY = height == 1 ? 0 : 1;
    const int32_t stepZ = depth == 1 ? 0 : 1;
    for (int32_t z = 0; z < newDepth; ++z) {
        for (int32_t y = 0; y < newHeight; ++y) {
            for (int32_t x = 0; x < newWidth; ++x) {
                PixelColor sum;
                // Bits 0, 1 and 2 of corner pick the x, y and z neighbour: with steps of 1, corner
                // 5 for destination (1, 0, 0) reads source (3, 0, 1).
                for (int32_t corner = 0; corner < 8; ++corner) {
                    const PixelColor v = GetVoxel(2 * x + ((corner & 1) ? stepX : 0),
                                                  2 * y + ((corner & 2) ? stepY : 0),
                                                  2 * z + ((corner & 4) ? stepZ : 0));
                    sum.red += v.red;
                    sum.green += v.green;
                    sum.blue += v.blue;
                    sum.alpha += v.alpha;
                }
                destination->SetVoxel(
                    {sum.red * 0.125f, sum.green * 0.125f, sum.blue * 0.125f, sum.alpha * 0.125f},
                    x, y, z);
            }
        }
    }
}

void Volume::Fill(const FillCallback& callback) {
    if (!callback || depth < 1)
        return;
    // The callback receives this volume and may read back voxels that were set earlier in this
    // order.
    for (int32_t z = 0; z < depth; ++z)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                SetVoxel(callback(*this, x, y, z), x, y, z);
}

} // namespace KAZ
