#include "core/Simd.h"

namespace KAZ::simd {

namespace {

bool processorHasAvx() {
#if KAZ_SSE && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init(); // this may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

const bool hasAvx = processorHasAvx();

} // namespace

std::atomic<bool> detail::avxEnabled{hasAvx};

void allowAvx(bool allowed) {
    detail::avxEnabled.store(allowed && hasAvx, std::memory_order_relaxed);
}

} // namespace KAZ::simd
