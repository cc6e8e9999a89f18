/*
 * Feeds FrameTimes series of frame durations and draw counts, keeps the same values in plain
 * variables, and compares the class's count, means and 95th percentile with figures worked out
 * directly from them.
 */
#include "app/FrameTimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace KAZ {
namespace {

// The figures of --stats from bins: the mean and the draws exact, the 95th percentile within
// half a percent of the nearest rank of all the times, never below it.
TEST(FrameTimesTest, FiguresMatchThoseOfEveryFrameKept) {
    struct Case {
        const char* name;
        size_t frames;
        std::function<double(size_t)> seconds;
    };
    const Case cases[] = {
        {"steady 60 Hz", 1000, [](size_t) { return 1.0 / 60.0; }},
        {"a ramp", 2000, [](size_t i) { return 0.001 + double(i) * 1e-5; }},
        {"mostly fast, some hitches", 997, [](size_t i) { return i % 10 == 0 ? 0.25 : 0.004; }},
        {"one frame", 1, [](size_t) { return 0.033; }},
        {"below and above the bins", 40, [](size_t i) { return i % 2 ? 1e-9 : 500.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTimes times;
        std::vector<double> all;
        double total = 0.0;
        for (size_t i = 0; i < c.frames; ++i) {
            all.push_back(c.seconds(i));
            total += all.back();
            // Draw counts cycle through 0, 1 and 2: 1000 frames add up to 999 draws, a mean of
            // 0.999.
            times.add(all.back(), i % 3);
        }
        std::sort(all.begin(), all.end());
        // The nearest rank made zero-based: 997 frames give ceil(947.15) - 1 = 947, which falls
        // among the 100 hitches at the sorted end; a single frame gives index 0.
        const double p95 = all[size_t(std::ceil(0.95 * double(all.size()))) - 1];
        EXPECT_EQ(times.count(), c.frames);
        EXPECT_NEAR(times.meanSeconds(), total / double(c.frames), 1e-12 * total);
        EXPECT_GE(times.percentileSeconds(0.95), std::max(p95, 1e-6) * (1 - 1e-12));
        EXPECT_LE(times.percentileSeconds(0.95), std::max(p95, 1e-6) * 1.005);
        double draws = 0;
        for (size_t i = 0; i < c.frames; ++i)
            draws += double(i % 3);
        EXPECT_DOUBLE_EQ(times.meanDraws(), draws / double(c.frames));
    }
    // With no frame added the percentile is 0, not the edge of a bin.
    EXPECT_EQ(FrameTimes().percentileSeconds(0.95), 0.0);
}

} // namespace
} // namespace KAZ
