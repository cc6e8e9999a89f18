/*
 * Halves a 32-bit image by averaging each 2x2 block of source pixels into one destination pixel,
 * channel by channel. The scalar, SSE2 and AVX-512 loops round at the same points, so the choice
 * of kernel must not show in the output, and a change to the arithmetic of one has to be matched
 * in the others. Downsample32Best picks a kernel on first use and keeps it, trying AVX-512, then
 * SSE2, then scalar. The AVX-512 loop hands the last one to three pixels of a row to the SSE2
 * loop.
 */
#include "graphics/DownsampleKernels.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The vector kernels rely on GNU extensions (asm barriers, target attributes, CPU queries), hence
// the compiler test as well as the processor test.
#define KAZ_X86_KERNELS 1
#include <immintrin.h>
// GCC 12 flags the self-initialised placeholders inside its own AVX-512 intrinsics once they
// are inlined into an optimised function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace KAZ::kernels {

// Keeps the compiler from fusing a product into the following addition (fp-contract): a fused
// multiply-add rounds once instead of twice and changes some averages by one.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KAZ_UNFUSED(value) __asm__("" : "+x"(value))
#elif defined(__GNUC__) && defined(__aarch64__)
// The asm emits no instruction, but its in-out operand makes the compiler assume the value
// changed, so the rounded product has to exist in a register first.
#define KAZ_UNFUSED(value) __asm__("" : "+w"(value))
#else
#define KAZ_UNFUSED(value) (void)(value)
#endif

namespace {

// Shared by all kernels. As a float, 255 times this rounds to exactly 1.0, so four bytes of 255
// sum to 4.0 and come back as 255.
constexpr float kByteToFloat = 0.003921569f;

float byteToFloat(uint8_t value) {
    float product = static_cast<float>(value) * kByteToFloat;
    // Needed here because inlining would otherwise expose the product to the caller's additions.
    KAZ_UNFUSED(product);
    return product;
}

} // namespace

void Downsample32Scalar(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                        size_t destinationPitch, int32_t width, int32_t height, bool opaque) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* top = source + static_cast<size_t>(2 * y) * sourcePitch;
        const uint8_t* bottom = top + sourcePitch;
        uint8_t* out = destination + static_cast<size_t>(y) * destinationPitch;
        for (int32_t x = 0; x < width; ++x, top += 8, bottom += 8, out += 4) {
            for (int c = 0; c < 4; ++c) {
                // Float addition is not associative, so this order is part of the result: left
                // then right of the top row, then of the bottom row.
                const float sum = byteToFloat(top[c]) + byteToFloat(top[4 + c]) +
                                  byteToFloat(bottom[c]) + byteToFloat(bottom[4 + c]);
                // Truncates, never rounds up: bytes 10, 20, 30 and 41 sum to about 0.396, which
                // scales to 25.25 and is stored as 25.
                out[c] = static_cast<uint8_t>(static_cast<int32_t>(sum * 0.25f * 255.0f) & 0xFF);
            }
            if (opaque)
                out[3] = 255;
        }
    }
}

#if defined(KAZ_X86_KERNELS)

namespace {

// One destination pixel per step, its four channels in one vector.
void downsample32Sse2(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                      size_t destinationPitch, int32_t width, int32_t height, bool opaque) {
    const __m128 toFloat = _mm_set1_ps(kByteToFloat);
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 toByte = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    // ORed over the finished pixel: on little-endian x86 the top byte is channel 3, so 0xFF forces
    // alpha to 255 and 0 keeps the averaged alpha.
    const uint32_t alpha = opaque ? 0xFF000000u : 0u;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* top = source + static_cast<size_t>(2 * y) * sourcePitch;
        const uint8_t* bottom = top + sourcePitch;
        uint8_t* out = destination + static_cast<size_t>(y) * destinationPitch;
        for (int32_t x = 0; x < width; ++x, top += 8, bottom += 8, out += 4) {
            // Loads exactly 8 bytes, the two source pixels of this row, so the last step does not
            // read past the row. Interleaving with zero widens the bytes to 16 bits, and again
            // below to 32.
            const __m128i topPair =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
            const __m128i bottomPair =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)), zero);
            __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(topPair, zero)), toFloat);
            __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(topPair, zero)), toFloat);
            __m128 c = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(bottomPair, zero)), toFloat);
            __m128 d = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(bottomPair, zero)), toFloat);
            KAZ_UNFUSED(a);
            KAZ_UNFUSED(b);
            KAZ_UNFUSED(c);
            KAZ_UNFUSED(d);
            // a and b are the left and right top pixels, c and d the bottom ones, added in the
            // scalar loop's order.
            const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), c), d);
            const __m128 value = _mm_mul_ps(_mm_mul_ps(sum, quarter), toByte);
            __m128i bytes = _mm_and_si128(_mm_cvttps_epi32(value), lowByte);
            // Both packs saturate, but the lanes already lie in 0 to 255, so they only narrow the
            // values into the low four bytes.
            bytes = _mm_packs_epi32(bytes, bytes);
            bytes = _mm_packus_epi16(bytes, bytes);
            const uint32_t pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) | alpha;
            std::memcpy(out, &pixel, sizeof pixel);
        }
    }
}

// Four destination pixels per step: the even and odd source pixels of a row are split into two
// vectors of 16 channels. x 0.25 then x 255 is one multiplication by 63.75 here: scaling by
// 0.25 is exact, so both round the same real product.
__attribute__((target("avx2,avx512f"))) void
downsample32Avx512(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                   size_t destinationPitch, int32_t width, int32_t height, bool opaque) {
    // Moves whole pixels: 0, 2, 4, 6 go to the low half and 1, 3, 5, 7 to the high half, so lane
    // group k of each half holds the left or right source pixel of destination pixel k.
    const __m256i evenThenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m512 toFloat = _mm512_set1_ps(kByteToFloat);
    const __m512 toByte = _mm512_set1_ps(63.75f);
    const __m128i alpha = _mm_set1_epi32(opaque ? static_cast<int32_t>(0xFF000000u) : 0);
    // Rounds down to a multiple of four: a width of 10 gives 8 pixels here and leaves 2 for the
    // tail.
    const int32_t vectorWidth = width & ~3;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* top = source + static_cast<size_t>(2 * y) * sourcePitch;
        const uint8_t* bottom = top + sourcePitch;
        uint8_t* out = destination + static_cast<size_t>(y) * destinationPitch;
        for (int32_t x = 0; x < vectorWidth; x += 4, top += 32, bottom += 32, out += 16) {
            const __m256i t = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top)), evenThenOdd);
            const __m256i b = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom)), evenThenOdd);
            __m512 a0 = _mm512_mul_ps(
                _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm256_castsi256_si128(t))), toFloat);
            __m512 a1 = _mm512_mul_ps(
                _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm256_extracti128_si256(t, 1))), toFloat);
            __m512 c0 = _mm512_mul_ps(
                _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm256_castsi256_si128(b))), toFloat);
            __m512 c1 = _mm512_mul_ps(
                _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm256_extracti128_si256(b, 1))), toFloat);
            // Same barrier as KAZ_UNFUSED, with the v constraint for 512-bit registers. It matters
            // here because AVX-512F includes fused multiply-add.
            __asm__("" : "+v"(a0));
            __asm__("" : "+v"(a1));
            __asm__("" : "+v"(c0));
            __asm__("" : "+v"(c1));
            const __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), c0), c1);
            // vpmovdb keeps the low byte of each lane, as the scalar writer does.
            const __m128i bytes =
                _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(_mm512_mul_ps(sum, toByte)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(bytes, alpha));
        }
        // The row pointers already stand just past the vector part, so the tail runs as an image
        // one row high; sourcePitch is still needed to find the lower source row.
        if (vectorWidth < width)
            downsample32Sse2(top, sourcePitch, out, destinationPitch, width - vectorWidth, 1,
                             opaque);
    }
}

} // namespace

// Needs no processor check, since SSE2 is part of the x86-64 baseline.
Downsample32Function Downsample32Sse2() {
    return downsample32Sse2;
}

Downsample32Function Downsample32Avx512() {
    // The kernel is compiled for AVX-512 whatever the build targets, so this check must pass
    // before its pointer is handed out. The static runs the query once.
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
    return supported ? downsample32Avx512 : nullptr;
}

#else

Downsample32Function Downsample32Sse2() {
    return nullptr;
}
Downsample32Function Downsample32Avx512() {
    return nullptr;
}

#endif

Downsample32Function Downsample32Best() {
    static const Downsample32Function best = [] {
        if (Downsample32Function avx512 = Downsample32Avx512())
            return avx512;
        if (Downsample32Function sse2 = Downsample32Sse2())
            return sse2;
        // Reached only in builds without the vector kernels; it keeps the result from ever being
        // null.
        return static_cast<Downsample32Function>(Downsample32Scalar);
    }();
    return best;
}

} // namespace KAZ::kernels
