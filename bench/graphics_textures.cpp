// "TEXT" decoding and mip-chain generation of a 1024 x 1024 texture, in megapixels per second
// and as a ratio to a plain memcpy of the same 4 MiB (the A8R8G8B8 level 0), measured in the
// same benchmark just before it (vs_memcpy = memcpy time / our time; goal for the mip chain:
// at least 0.25). The per-pixel filter is the GetPixel/SetPixel reference the fast path must
// equal, shown for comparison.
#include "graphics/Surface.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

using namespace KAZ;

namespace {

constexpr uint32_t kSize = 1024;
constexpr size_t kPixels = static_cast<size_t>(kSize) * kSize;
constexpr size_t kBytes = kPixels * 4;

// Thread CPU time keeps the ratios meaningful on a machine shared with other jobs.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best of several copies of kBytes between two buffers that are already paged in.
double memcpySeconds() {
    static std::vector<uint8_t> from(kBytes, 1), to(kBytes, 2);
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        const double start = cpuSeconds();
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

// Runs `work` once per iteration and reports megapixels per second and the memcpy ratio.
template <typename Work> void measure(benchmark::State& state, Work&& work) {
    const double baseline = memcpySeconds();
    double total = 0.0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        work();
        total += cpuSeconds() - start;
    }
    const double perIteration = total / static_cast<double>(state.iterations());
    state.counters["Mpixel_per_s"] = static_cast<double>(kPixels) / perIteration / 1e6;
    state.counters["vs_memcpy"] = baseline / perIteration;
    state.counters["memcpy_GB_per_s"] = static_cast<double>(kBytes) / baseline / 1e9;
}

std::vector<uint8_t> textFile(uint32_t bits) {
    const uint32_t paletteSize = 1u << std::min(bits, 8u);
    std::vector<uint8_t> out = {'T', 'E', 'X', 'T'};
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint32_t v : {100u, kSize, kSize, 0u, bits, paletteSize})
        put(v);
    for (uint32_t i = 0; i < paletteSize; ++i)
        put(0xFF000000u | (i * 0x010203u));
    const size_t start = out.size();
    out.resize(start + (kPixels * bits + 7) / 8, 0);
    std::mt19937 random(3);
    for (size_t k = 0; k < kPixels; ++k) {
        const uint32_t index = random() % paletteSize;
        for (uint32_t b = 0; b < bits; ++b)
            if ((index >> b) & 1)
                out[start + (k * bits + b) / 8] |= static_cast<uint8_t>(1u << ((k * bits + b) % 8));
    }
    return out;
}

void BM_TextDecode(benchmark::State& state) {
    const std::vector<uint8_t> file = textFile(static_cast<uint32_t>(state.range(0)));
    TextureObject::Image image;
    measure(state, [&] {
        TextureObject::DecodeText(file.data(), file.size(), "bench.tex", image);
        benchmark::DoNotOptimize(image.pixels.data());
    });
}
BENCHMARK(BM_TextDecode)->Arg(8)->Arg(5)->ArgName("bits")->Unit(benchmark::kMillisecond);

class BenchTexture : public Texture2D {
public:
    void Bind(int32_t) override {}
    void SetAsRenderTarget() override {}

protected:
    void PlatformBuild() override {}
};

void fillRandom(Surface& surface) {
    std::mt19937 random(5);
    for (uint32_t i = 0; i < surface.GetSize(); ++i)
        surface.GetData()[i] = static_cast<uint8_t>(random());
}

// Texture2D::Build regenerates the whole chain from level 0 each time.
void BM_MipChain(benchmark::State& state) {
    BenchTexture texture;
    texture.Create(static_cast<PixelFormat>(state.range(0)), UsageStatic, kSize, kSize, true);
    fillRandom(*texture.GetLevel(0));
    texture.Build(0);
    measure(state, [&] {
        texture.Build(0);
        benchmark::DoNotOptimize(texture.GetLevel(1)->GetData());
    });
}
BENCHMARK(BM_MipChain)
    ->Arg(FormatA8R8G8B8)
    ->Arg(FormatX8R8G8B8)
    ->Arg(FormatR5G6B5)
    ->ArgName("format")
    ->Unit(benchmark::kMillisecond);

// The per-pixel filter for A8R8G8B8 (what the fast path replaces), over the same chain.
void BM_MipChainPerPixelReference(benchmark::State& state) {
    std::vector<Surface> levels(11);
    levels[0].Allocate(FormatA8R8G8B8, kSize, kSize);
    fillRandom(levels[0]);
    auto downsample = [](const Surface& source, Surface& destination) {
        const int32_t w = std::max(1, source.GetWidth() / 2);
        const int32_t h = std::max(1, source.GetHeight() / 2);
        if (destination.GetWidth() != w)
            destination.Allocate(source.GetFormat(), w, h);
        const int32_t dx = source.GetWidth() == 1 ? 0 : 1;
        const int32_t dy = source.GetHeight() == 1 ? 0 : 1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const PixelColor a = source.GetPixel(2 * x, 2 * y);
                const PixelColor b = source.GetPixel(2 * x + dx, 2 * y);
                const PixelColor c = source.GetPixel(2 * x, 2 * y + dy);
                const PixelColor d = source.GetPixel(2 * x + dx, 2 * y + dy);
                destination.SetPixel({(a.red + b.red + c.red + d.red) * 0.25f,
                                      (a.green + b.green + c.green + d.green) * 0.25f,
                                      (a.blue + b.blue + c.blue + d.blue) * 0.25f,
                                      (a.alpha + b.alpha + c.alpha + d.alpha) * 0.25f},
                                     x, y);
            }
    };
    measure(state, [&] {
        for (size_t i = 1; i < levels.size(); ++i)
            downsample(levels[i - 1], levels[i]);
        benchmark::DoNotOptimize(levels[1].GetData());
    });
}
BENCHMARK(BM_MipChainPerPixelReference)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
