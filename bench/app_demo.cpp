// The bundled demo's frame time on this machine's OpenGL driver, as a multiple of a bare
// full-screen pass (bench/FloorPass.h) measured in the same run, before and after the demo (the
// mean of the two: a shared machine's speed drifts over a run). The demo is drawn at 800 x 600,
// full resolution, one frame every second of demo time (a draw-only capture at 1 frame/s, so
// every scene and effect of the demo is covered), each frame drawn four times and the first
// draw not counted (it pays for first uses), ROUNDS times over. Prints the mean and the
// 95th-percentile frame time (of the draws whose passes were not timed), the device time of
// each pass (every fourth draw), and each in floor passes; then the same frame and floor in
// processor time summed over the driver's threads, the work itself, which other load on the
// machine hardly changes (a software rasteriser's figure to compare between runs).
//
//   bench_app_demo [ROUNDS [FPS [EVERY [REPEATS [FROM TO]]]]]
//       (default: 2 rounds at 1 frame/s, every frame sampled, each drawn 4 times; for comparing
//       two builds quickly, `bench_app_demo 1 1 4 12` draws every fourth second 12 times; FROM
//       and TO, in seconds of demo time, keep to a part of the demo, one scene say)
//
// For live play of the whole demo, use kazdemo --stats (headless: KAZ_HEADLESS=1).

#include "FloorPass.h"

#include "app/Player.h"
#include "graphics/RenderSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;

struct Sampling {
    uint32_t fps = 1;   // frames per second of demo time
    uint32_t every = 1; // of those, every how many is sampled
    int repeats = 4;    // draws of each sampled frame; the first is not counted
    // The part of the demo drawn, in seconds (the whole demo by default).
    double from = 0.0;
    double to = 0.0;
};

struct Round {
    std::vector<double> frameSeconds;    // wall time of each counted draw
    std::vector<double> frameCpuSeconds; // processor time of each counted draw
    KAZ::PassTimes passes;
};

Round playRound(const Sampling& sampling) {
    KAZ::RenderSystem::Reset();
    KAZ::D3D9Device::ResetModule();
    KAZ::RegisterD3D9Module();
    KAZ::Player player;
    player.assetFolder = std::string(KAZ_DEMO_DIR) + "/assets/";
    player.renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
    const std::string target =
        (std::filesystem::temp_directory_path() / "kaz_bench_demo_unused").string() + "/";
    player.options.capture = target;
    player.options.width = kWidth;
    player.options.height = kHeight;
    player.options.fps = sampling.fps;
    if (sampling.to > sampling.from) {
        player.options.framesGiven = true;
        player.options.firstFrame = static_cast<uint64_t>(std::ceil(sampling.from * sampling.fps));
        player.options.endFrame = static_cast<uint64_t>(std::ceil(sampling.to * sampling.fps));
    }
    player.options.stats = true; // times the passes
    player.captureDrawOnly = true;
    Round round;
    // Each sampled frame is drawn again at the same demo time: its first draw pays for first
    // uses (programs built and linked, textures uploaded), which live play pays once.
    player.frameDrawn = [&](uint64_t frame) {
        if (frame % sampling.every)
            return;
        for (int repeat = 1; repeat < sampling.repeats; ++repeat) {
            const auto began = std::chrono::steady_clock::now();
            const double cpuBegan = KAZ::bench::processCpuSeconds();
            player.renderer().renderFrame(0.0f);
            // Frames whose passes were timed waited for each pass: not counted.
            if (player.renderer().lastFrameTimed())
                continue;
            round.frameSeconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            round.frameCpuSeconds.push_back(KAZ::bench::processCpuSeconds() - cpuBegan);
        }
    };
    if (player.run() != 0 || player.framesDrawn < 2) {
        std::fprintf(stderr, "bench_app_demo: the demo did not play (%llu frames)\n",
                     static_cast<unsigned long long>(player.framesDrawn));
        std::exit(1);
    }
    if (const KAZ::PassTimes* passes = player.renderer().getPassTimes())
        round.passes = *passes;
    return round;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    Sampling sampling;
    if (argc > 2)
        sampling.fps = static_cast<uint32_t>(std::max(1, std::atoi(argv[2])));
    if (argc > 3)
        sampling.every = static_cast<uint32_t>(std::max(1, std::atoi(argv[3])));
    if (argc > 4)
        sampling.repeats = std::max(2, std::atoi(argv[4]));
    if (argc > 6) {
        sampling.from = std::max(0.0, std::atof(argv[5]));
        sampling.to = std::atof(argv[6]);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("KAZ_HEADLESS", "1", 0);

    // The floor, in this process and on the same driver, before the demo and after it.
    auto measureFloor = []() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "bench_app_demo: no video: %s\n", SDL_GetError());
            std::exit(1);
        }
        const KAZ::bench::FloorPass floor = KAZ::bench::floorPassInOwnContext(kWidth, kHeight);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return floor;
    };
    const KAZ::bench::FloorPass floorBefore = measureFloor();

    std::vector<double> frames, cpuFrames;
    KAZ::PassTimes passes;
    for (int r = 0; r < rounds; ++r) {
        const Round round = playRound(sampling);
        frames.insert(frames.end(), round.frameSeconds.begin(), round.frameSeconds.end());
        cpuFrames.insert(cpuFrames.end(), round.frameCpuSeconds.begin(),
                         round.frameCpuSeconds.end());
        for (int p = 0; p < KAZ::FramePassCount; ++p)
            passes.milliseconds[p] += round.passes.milliseconds[p];
        passes.frames += round.passes.frames;
    }

    const KAZ::bench::FloorPass floorAfter = measureFloor();
    KAZ::bench::FloorPass floorPass;
    floorPass.milliseconds = (floorBefore.milliseconds + floorAfter.milliseconds) / 2.0;
    floorPass.cpuMilliseconds = (floorBefore.cpuMilliseconds + floorAfter.cpuMilliseconds) / 2.0;
    const double floor = floorPass.milliseconds;

    // Mean and nearest-rank 95th percentile, in milliseconds.
    auto summary = [](std::vector<double> seconds, double& mean, double& p95) {
        std::sort(seconds.begin(), seconds.end());
        mean =
            std::accumulate(seconds.begin(), seconds.end(), 0.0) * 1000.0 / double(seconds.size());
        const size_t rank = static_cast<size_t>(std::ceil(0.95 * double(seconds.size())));
        p95 = seconds[std::max<size_t>(rank, 1) - 1] * 1000.0;
    };
    double mean = 0.0, p95 = 0.0, cpuMean = 0.0, cpuP95 = 0.0;
    summary(frames, mean, p95);
    summary(cpuFrames, cpuMean, cpuP95);

    std::printf("bundled demo, %ux%u, %zu draws (%d rounds at %u frame/s of demo time, every "
                "%u sampled, each drawn %d times, the first not counted)\n",
                kWidth, kHeight, frames.size(), rounds, sampling.fps, sampling.every,
                sampling.repeats);
    std::printf("  floor pass (bare OpenGL, lit, 2 textures, additive): %.2f ms (%.2f before the "
                "demo, %.2f after)\n",
                floor, floorBefore.milliseconds, floorAfter.milliseconds);
    std::printf("  frame time: mean %7.2f ms = %5.1f floor passes (%.1f frames/s)\n", mean,
                mean / floor, 1000.0 / mean);
    std::printf("              95th percentile %7.2f ms = %5.1f floor passes\n", p95, p95 / floor);
    std::printf("  processor time (all threads; a loaded machine does not inflate it):\n");
    std::printf("    floor pass %.2f ms; frame: mean %.2f ms = %.1f floor passes, 95th "
                "percentile %.2f ms = %.1f\n",
                floorPass.cpuMilliseconds, cpuMean, cpuMean / floorPass.cpuMilliseconds, cpuP95,
                cpuP95 / floorPass.cpuMilliseconds);
    if (passes.frames) {
        std::printf("  device time per pass (mean over %llu frames):\n",
                    static_cast<unsigned long long>(passes.frames));
        double sum = 0.0;
        for (int p = 0; p < KAZ::FramePassCount; ++p) {
            const double ms = passes.mean(KAZ::FramePass(p));
            sum += ms;
            std::printf("    %-11s %7.2f ms = %5.1f floor passes\n",
                        KAZ::framePassName(KAZ::FramePass(p)), ms, ms / floor);
        }
        std::printf("    %-11s %7.2f ms = %5.1f floor passes\n", "all", sum, sum / floor);
    } else {
        std::printf("  (the device cannot time its passes)\n");
    }
    return 0;
}
