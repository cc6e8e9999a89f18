#pragma once

#include <cstdint>
#include <vector>

namespace KAZ {

// The --stats figures of every frame drawn, in constant memory however long the player runs
// (--loop for days): frame times go into bins 0.5 % wide from 1 microsecond to 100 seconds,
// so a percentile is exact to within half a percent; the mean and the draw calls are sums.
class FrameTimes {
public:
    FrameTimes();

    void add(double seconds, uint64_t draws);

    uint64_t count() const { return count_; }
    double meanSeconds() const;
    // Nearest rank: the smallest time that the share `p` (0 to 1) of the frames do not
    // exceed, as the upper edge of its bin (never below the true value); 0 without frames.
    double percentileSeconds(double p) const;
    double meanDraws() const;

private:
    std::vector<uint64_t> bins_;
    uint64_t count_ = 0;
    double totalSeconds_ = 0.0;
    uint64_t totalDraws_ = 0;
    double largest_ = 0.0;
};

} // namespace KAZ
