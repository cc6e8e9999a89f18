// One look of kazdemo --watch at a demo's files: the bundled demo's asset folder and the
// shader set (a directory walk with each file's size and modification time).

#include "app/FileWatcher.h"

#include <benchmark/benchmark.h>

namespace {

void BM_WatchPollBundledDemo(benchmark::State& state) {
    KAZ::FileWatcher watcher;
    watcher.watch(std::string(KAZ_DEMO_DIR) + "/assets");
    watcher.watch(std::string(KAZ_SOURCE_DIR) + "/shaders");
    if (watcher.empty())
        state.SkipWithError("no demo assets: build the kaz_demo_assets target");
    for (auto _ : state)
        benchmark::DoNotOptimize(watcher.poll());
}
BENCHMARK(BM_WatchPollBundledDemo)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
