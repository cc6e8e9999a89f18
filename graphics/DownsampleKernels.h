#pragma once

#include <cstddef>
#include <cstdint>

// The 2x2 box filter of the 32-bit formats (A8R8G8B8, X8R8G8B8), used by Surface::Downsample
// for surfaces at least 2 pixels wide and high. Each kernel performs exactly the float
// operations of the per-pixel filter (byte x 0.003921569, the four values summed in the order
// (2x, 2y), (2x+1, 2y), (2x, 2y+1), (2x+1, 2y+1), x 0.25, x 255, truncation, low byte), so all
// give the bytes GetPixel/SetPixel would; `opaque` writes alpha 255 as X8R8G8B8 does.
// Destination pixel (x, y) reads source pixels (2x..2x+1, 2y..2y+1): the source must hold
// 2 x width by 2 x height pixels.
namespace KAZ::kernels {

using Downsample32Function = void (*)(const uint8_t* source, size_t sourcePitch,
                                      uint8_t* destination, size_t destinationPitch, int32_t width,
                                      int32_t height, bool opaque);

void Downsample32Scalar(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                        size_t destinationPitch, int32_t width, int32_t height, bool opaque);

// Vector kernels; null when this build or this processor lacks the instruction set.
Downsample32Function Downsample32Sse2();
Downsample32Function Downsample32Avx512();

// The fastest kernel this processor runs.
Downsample32Function Downsample32Best();

} // namespace KAZ::kernels
