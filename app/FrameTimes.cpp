/*
 * Keeps a histogram of frame times whose bins grow by a constant factor, beside running sums and
 * the longest time. Adding a frame touches one bin and the totals; a percentile walks the bins
 * upward until enough frames are counted. The means come from the sums, so binning does not blur
 * them.
 */
#include "app/FrameTimes.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

namespace {

constexpr double kSmallest = 1e-6;
constexpr double kLargest = 100.0;
constexpr double kGrowth = 1.005;

// ln(1e8) / ln(1.005) is about 3693.3, which makes 3695 bins with bin 0.
size_t binCount() {
    return static_cast<size_t>(std::ceil(std::log(kLargest / kSmallest) / std::log(kGrowth))) + 1;
}

// Bin 0 holds everything up to kSmallest, bin i the times up to kSmallest * kGrowth^i.
size_t binOf(double seconds) {
    // Negated so that a NaN goes to bin 0 instead of reaching the cast below.
    if (!(seconds > kSmallest))
        return 0;
    const double i = std::ceil(std::log(seconds / kSmallest) / std::log(kGrowth));
    return std::min(static_cast<size_t>(i), binCount() - 1);
}

double upperEdge(size_t bin) {
    return kSmallest * std::pow(kGrowth, static_cast<double>(bin));
}

} // namespace

FrameTimes::FrameTimes() : bins_(binCount(), 0) {}

void FrameTimes::add(double seconds, uint64_t draws) {
    ++bins_[binOf(seconds)];
    ++count_;
    totalSeconds_ += seconds;
    totalDraws_ += draws;
    largest_ = std::max(largest_, seconds);
}

double FrameTimes::meanSeconds() const {
    return count_ ? totalSeconds_ / static_cast<double>(count_) : 0.0;
}

double FrameTimes::meanDraws() const {
    return count_ ? static_cast<double>(totalDraws_) / static_cast<double>(count_) : 0.0;
}

double FrameTimes::percentileSeconds(double p) const {
    if (count_ == 0)
        return 0.0;
    // With p = 0.5 and 5 frames, 2.5 rounds up to rank 3; p = 0 is raised to rank 1.
    const uint64_t rank =
        std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(p * static_cast<double>(count_))));
    uint64_t seen = 0;
    for (size_t bin = 0; bin < bins_.size(); ++bin) {
        seen += bins_[bin];
        if (seen < rank)
            continue;
        // The last bin also holds anything longer than its edge.
        return bin + 1 == bins_.size() ? largest_
                                       : std::min(upperEdge(bin), std::max(largest_, kSmallest));
    }
    return largest_;
}

} // namespace KAZ
