#pragma once

// KAZ_SSE is 1 where the SSE2 paths are built. Each of them has a portable twin that computes
// the same values; defining KAZ_NO_SIMD builds the twins instead (the portable test build does,
// so both stay tested).
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KAZ_NO_SIMD)
#define KAZ_SSE 1
#include <immintrin.h>
#else
#define KAZ_SSE 0
#endif

#include <atomic>

namespace KAZ::simd {

namespace detail {
extern std::atomic<bool> avxEnabled;
}

// Whether the eight-lane (AVX) paths run: on processors that have AVX, unless turned off. They
// compute the same values as the four-lane paths; tests turn them off to check those too.
inline bool useAvx() {
    return detail::avxEnabled.load(std::memory_order_relaxed);
}
void allowAvx(bool allowed);

} // namespace KAZ::simd
