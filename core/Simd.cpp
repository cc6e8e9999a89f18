#include "core/Simd.h"

#include <atomic>

namespace KAZ::simd {

namespace {

std::atomic<bool> avxAllowed{true};

bool hasAvx() {
#if KAZ_SSE && (defined(__GNUC__) || defined(__clang__))
    static const bool has = __builtin_cpu_supports("avx");
    return has;
#else
    return false;
#endif
}

} // namespace

bool useAvx() {
    return hasAvx() && avxAllowed.load(std::memory_order_relaxed);
}

void allowAvx(bool allowed) {
    avxAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace KAZ::simd
