// Keys per second of a looping 600-key transform track (a minute of scene animation at 10 keys
// per second), against two baselines measured in the same run: the interpolation of one key
// pair alone, and a plain scan over the 600 key times. The ratios show what the linear segment
// search costs on top of the blend.
#include <cmath>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "anim/KeyframeTrack.h"

namespace {

using namespace KAZ;

constexpr int kKeys = 600;
constexpr int kTimes = 1024;

struct Fixture {
    LinearTransformTrack track;
    std::vector<float> times;
    float length = 0.0f;
    double meanScannedKeys = 0.0;

    Fixture() {
        float t = 0.0f;
        for (int i = 0; i < kKeys; ++i) {
            Transform key;
            const float angle = 0.05f * static_cast<float>(i);
            key.position = {std::sin(angle) * 100.0f, static_cast<float>(i), std::cos(angle)};
            key.rotation = {0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f)};
            key.stretchRotation = {std::sin(angle * 0.25f), 0.0f, 0.0f, std::cos(angle * 0.25f)};
            key.scale = {1.0f + 0.001f * static_cast<float>(i), 1.0f, 1.0f};
            track.addKey(t, key);
            t += 0.1f;
        }
        length = track.getKeys().back().time;
        // Spread over three loops of the track so the scan length varies from 0 to 600 keys.
        for (int i = 0; i < kTimes; ++i) {
            times.push_back(
                std::fmod(static_cast<float>(i) * 0.6180339f * length / 7.0f, 3.0f * length));
            const float folded = std::fmod(times.back(), length);
            std::size_t scanned = 0;
            while (scanned < track.getKeys().size() && folded >= track.getKeys()[scanned].time) {
                ++scanned;
            }
            meanScannedKeys += static_cast<double>(scanned) / kTimes;
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Nanoseconds per operation of the baselines, recorded when they run (registration order).
double pairNanoseconds = 0.0;
double scanNanoseconds = 0.0;

// Thread CPU time: the ratios stay meaningful on a machine shared with other jobs.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Body> double timeLoop(benchmark::State& state, Body&& body) {
    const double start = threadSeconds();
    std::int64_t n = 0;
    for (auto _ : state) {
        body(n);
        ++n;
    }
    const double elapsed = threadSeconds() - start;
    return n > 0 ? elapsed * 1e9 / static_cast<double>(n) : 0.0;
}

Transform blendPair(const Transform& a, const Transform& b, float f) {
    Transform r;
    r.position = {a.position.x * (1 - f) + b.position.x * f,
                  a.position.y * (1 - f) + b.position.y * f,
                  a.position.z * (1 - f) + b.position.z * f};
    r.rotation = slerp(a.rotation, b.rotation, f);
    r.stretchRotation = slerp(a.stretchRotation, b.stretchRotation, f);
    r.scale = {a.scale.x * (1 - f) + b.scale.x * f, a.scale.y * (1 - f) + b.scale.y * f,
               a.scale.z * (1 - f) + b.scale.z * f};
    r.sign = a.sign;
    return r;
}

void BM_BaselinePairBlend(benchmark::State& state) {
    const Fixture& f = fixture();
    const auto& keys = f.track.getKeys();
    pairNanoseconds = timeLoop(state, [&](std::int64_t n) {
        const std::size_t i = static_cast<std::size_t>(n % (kKeys - 1));
        const float fraction = f.times[static_cast<std::size_t>(n % kTimes)] / (3.0f * f.length);
        benchmark::DoNotOptimize(blendPair(keys[i].value, keys[i + 1].value, fraction));
    });
    state.SetItemsProcessed(state.iterations());
}

void BM_BaselineKeyScan(benchmark::State& state) {
    const Fixture& f = fixture();
    const auto& keys = f.track.getKeys();
    scanNanoseconds = timeLoop(state, [&](std::int64_t n) {
        const float t = std::fmod(f.times[static_cast<std::size_t>(n % kTimes)], f.length);
        std::size_t i = 0;
        while (i < keys.size() && t >= keys[i].time) {
            ++i;
        }
        benchmark::DoNotOptimize(i);
    });
    state.SetItemsProcessed(state.iterations());
}

void BM_TransformTrackEvaluateLooping(benchmark::State& state) {
    const Fixture& f = fixture();
    const double ns = timeLoop(state, [&](std::int64_t n) {
        benchmark::DoNotOptimize(
            f.track.evaluate(f.times[static_cast<std::size_t>(n % kTimes)], true));
    });
    state.SetItemsProcessed(state.iterations());
    // items_per_second counts sampled keys (one per evaluation); the search itself walks over
    // meanScannedKeys key times each time.
    state.counters["scanned_keys_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * f.meanScannedKeys, benchmark::Counter::kIsRate);
    if (ns > 0.0) {
        if (pairNanoseconds > 0.0) {
            state.counters["x_pair_blend"] = ns / pairNanoseconds;
        }
        if (scanNanoseconds > 0.0) {
            state.counters["x_key_scan"] = ns / scanNanoseconds;
        }
    }
}

BENCHMARK(BM_BaselinePairBlend);
BENCHMARK(BM_BaselineKeyScan);
BENCHMARK(BM_TransformTrackEvaluateLooping);

} // namespace

BENCHMARK_MAIN();
