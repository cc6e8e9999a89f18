#pragma once

#include <cmath>
#include <cstdint>

namespace KAZ {

// Scene lengths come from a script in decimal seconds (1.1, 12.1) and frame times are k / fps:
// sums of lengths and their differences carry rounding of a few units in the last place. A
// scene that has this little left is over, so a cut falls on the frame whose time is the cut,
// not one frame later.
constexpr double kTimeTolerance = 1e-9;

// The number of frames k = 0, 1, ... whose time k / fps lies before `seconds` (by more than
// the tolerance): the frames of a stretch of that length. Saturates for lengths past any count.
inline uint64_t framesBefore(double seconds, uint32_t fps) {
    const double end = seconds - kTimeTolerance;
    if (!(end > 0.0) || fps == 0)
        return 0;
    const double estimate = std::ceil(end * fps);
    if (!(estimate < 1.8e19))
        return UINT64_MAX;
    // The product is rounded: step to the exact first frame at or after the end.
    uint64_t k = static_cast<uint64_t>(estimate);
    while (k > 0 && double(k - 1) / fps >= end)
        --k;
    while (double(k) / fps < end)
        ++k;
    return k;
}

} // namespace KAZ
