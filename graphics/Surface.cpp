#include "graphics/Surface.h"

#include "core/Exception.h"

#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Graphics (Surface)";

uint32_t checkedSize(int32_t bytesPerPixel, int32_t width, int32_t height) {
    if (width < 0 || height < 0)
        throw Exception(kModule, "Invalid size",
                        "Cannot allocate a surface of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels.");
    const uint64_t size = static_cast<uint64_t>(bytesPerPixel) * static_cast<uint64_t>(width) *
                          static_cast<uint64_t>(height);
    if (size > UINT32_MAX)
        throw Exception(kModule, "Invalid size",
                        "A surface of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels does not fit in memory.");
    return static_cast<uint32_t>(size);
}

#if defined(__SSE2__)
// The 2x2 box filter of the 32-bit formats, four channels per vector. It performs exactly the
// float operations of the per-pixel path (byte x 0.003921569, sums in the same order, x 0.25,
// x 255, truncation), so both give identical bytes; X8R8G8B8 then forces alpha to 255 as its
// writer does.
void downsample32(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                  int32_t destinationPitch, int32_t width, int32_t height, bool opaque) {
    const __m128 toFloat = _mm_set1_ps(0.003921569f);
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 toByte = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const uint32_t alpha = opaque ? 0xFF000000u : 0u;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* top = source + static_cast<size_t>(2 * y) * sourcePitch;
        const uint8_t* bottom = top + sourcePitch;
        uint8_t* out = destination + static_cast<size_t>(y) * destinationPitch;
        for (int32_t x = 0; x < width; ++x) {
            const __m128i topPair =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
            const __m128i bottomPair =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)), zero);
            const __m128 a =
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(topPair, zero)), toFloat);
            const __m128 b =
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(topPair, zero)), toFloat);
            const __m128 c =
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(bottomPair, zero)), toFloat);
            const __m128 d =
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(bottomPair, zero)), toFloat);
            const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), c), d);
            const __m128 value = _mm_mul_ps(_mm_mul_ps(sum, quarter), toByte);
            __m128i bytes = _mm_and_si128(_mm_cvttps_epi32(value), lowByte);
            bytes = _mm_packs_epi32(bytes, bytes);
            bytes = _mm_packus_epi16(bytes, bytes);
            const uint32_t pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) | alpha;
            std::memcpy(out, &pixel, sizeof pixel);
            top += 8;
            bottom += 8;
            out += 4;
        }
    }
}
#endif

} // namespace

Surface::~Surface() = default;

void Surface::Allocate(PixelFormat newFormat, int32_t newWidth, int32_t newHeight) {
    data.reset();
    const int32_t newBytesPerPixel = BytesPerPixel(newFormat);
    const uint32_t newSize = checkedSize(newBytesPerPixel, newWidth, newHeight);
    format = newFormat;
    width = newWidth;
    height = newHeight;
    bytesPerPixel = newBytesPerPixel;
    pitch = bytesPerPixel * width;
    size = newSize;
    data = std::make_unique_for_overwrite<uint8_t[]>(size);
}

PixelColor Surface::GetPixel(int32_t x, int32_t y) const {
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
        Downsample(&next);
        std::swap(destination->format, next.format);
        std::swap(destination->data, next.data);
        std::swap(destination->width, next.width);
        std::swap(destination->height, next.height);
        std::swap(destination->pitch, next.pitch);
        std::swap(destination->bytesPerPixel, next.bytesPerPixel);
        std::swap(destination->size, next.size);
        return;
    }
    const int32_t newWidth = width == 1 ? 1 : width / 2;
    const int32_t newHeight = height == 1 ? 1 : height / 2;
    if (destination->width != newWidth || destination->height != newHeight ||
        destination->format != format)
        destination->Allocate(format, newWidth, newHeight);

#if defined(__SSE2__)
    if ((format == FormatX8R8G8B8 || format == FormatA8R8G8B8) && width > 1 && height > 1) {
        downsample32(data.get(), pitch, destination->data.get(), destination->pitch, newWidth,
                     newHeight, format == FormatX8R8G8B8);
        return;
    }
#endif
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
