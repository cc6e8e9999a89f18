// RenderQueue add + flush of 10,000 items over 50 effects, against a plain std::sort of 10,000
// entry pointers by effect in the same run. The device records the world matrix and its
// inverse (on demand) as the render module does, but logs nothing, so the figure is the engine's
// own work (item copies, sort, grouping, effect and pass application, world-matrix builds,
// renderable draws). A second run with the logging recording device is shown for reference.
#include "RecordingDevice.h"
#include "graphics/Effect.h"
#include "graphics/GpuProgram.h"
#include "graphics/RenderItem.h"
#include "graphics/RenderQueue.h"
#include "graphics/Renderable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace KAZ;

namespace {

constexpr int kItems = 10000;
constexpr int kEffects = 50;

// Records the world matrix like the render module and logs nothing; its factories make the
// recording twins, whose calls go to a log that nothing here fills.
class QuietDevice : public Device {
public:
    VertexBuffer* CreateVertexBuffer(const VertexElement& element) override {
        return test::makeRecordingVertexBuffer(log, element);
    }
    int GetDisplayModeCount(bool) override { return 0; }
    DisplayMode& GetDisplayMode(DisplayMode& out, bool, int) override { return out; }
    void Create(int width, int height, bool, DepthFormat, bool, int) override {
        values.RecordBackBufferSize(width, height);
    }
    void CreateMultiWindow(uint32_t, std::vector<void*>, uint32_t, uint32_t, uint32_t) override {}
    void Destroy() override {}
    void SetFullscreen(bool) override {}
    void SetResolution(int, int) override {}
    void SetCurrentWindow(uint32_t) override {}
    void BeginScene() override {}
    void EndScene() override {}
    void Clear(bool, bool, bool, float, float, float, float) override {}
    void Present() override {}
    void RestoreBackBuffer() override {}
    void SetWorldMatrix(const Matrix4& matrix, int) override { values.RecordWorld(matrix); }
    StreamMap* CreateStreamMap() override { return test::makeRecordingStreamMap(log); }
    Renderable* CreateRenderable(int dynamic) override {
        return test::makeRecordingRenderable(log, dynamic);
    }
    Camera* CreateCamera() override { return test::makeRecordingCamera(log); }
    Texture2D* CreateTexture2D() override { return test::makeRecordingTexture2D(log); }
    TextureCube* CreateTextureCube() override { return test::makeRecordingTextureCube(log); }
    Texture3D* CreateTexture3D() override { return test::makeRecordingTexture3D(log); }
    TextureStageSet* CreateTextureStageSet() override {
        return test::makeRecordingTextureStageSet(log);
    }
    LightSet* CreateLightSet() override { return test::makeRecordingLightSet(log); }
    Material* CreateMaterial() override { return test::makeRecordingMaterial(log); }
    RenderStateBlock* CreateRenderStateBlock() override {
        return test::makeRecordingRenderStateBlock(log);
    }
    GpuProgram* CreateGpuProgram() override { return test::makeRecordingGpuProgram(log); }
    void DestroyObject(DeviceObject* object) override { delete object; }
    void CopyBackBufferToRenderTarget() override {}
    void DrawScreenSurface(void*) override {}
    void ClearVertexProgram() override {}
    void ClearPixelProgram() override {}
    ShaderVersions& GetShaderVersions(ShaderVersions& out) override { return out; }
    void SetScissor(const ScissorRect*) override {}

    test::RecordingLog log;
    AutomaticValues values;
};

class QuietRenderable : public Renderable {
public:
    QuietRenderable() { SetIndexCount(36); }
    void Render(const StreamMap*, int32_t primitiveCount) override { drawn += primitiveCount; }
    long drawn = 0;

protected:
    void PlatformBuild() override {}
};

QuietDevice* g_quiet = nullptr;

// Installs a device as the render system's current device for the lifetime of the object.
class CurrentDevice {
public:
    explicit CurrentDevice(QuietDevice* device) {
        g_quiet = device;
        RenderSystem::Reset();
        RenderSystem::RegisterModule("d3d9",
                                     {[] { return true; }, []() -> Device* { return g_quiet; }});
        RenderSystem::LoadRenderModule("d3d9");
        RenderSystem::CreateDevice();
    }
    ~CurrentDevice() {
        RenderSystem::Reset();
        g_quiet = nullptr;
    }
};

struct Scene {
    std::vector<std::unique_ptr<Effect>> effects;
    std::vector<QuietRenderable> renderables = std::vector<QuietRenderable>(16);
    std::vector<RenderItem> items;
    std::vector<Effect*> effectOf;

    Scene() {
        for (int e = 0; e < kEffects; ++e) {
            effects.push_back(std::make_unique<Effect>());
            effects.back()->AddPass();
        }
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        std::uniform_int_distribution<int> effect(0, kEffects - 1);
        items.resize(kItems);
        for (int i = 0; i < kItems; ++i) {
            RenderItem& item = items[static_cast<size_t>(i)];
            item.renderable = &renderables[static_cast<size_t>(i) % renderables.size()];
            item.transform.position = {coordinate(random), coordinate(random), coordinate(random)};
            const float angle = coordinate(random) * 0.01f;
            item.transform.rotation = {0.0f, std::sin(angle), 0.0f, std::cos(angle)};
            item.transform.scale = {1.5f, 1.5f, 1.5f};
            effectOf.push_back(effects[static_cast<size_t>(effect(random))].get());
        }
    }
};

void BM_RenderQueueAddFlush(benchmark::State& state) {
    QuietDevice device;
    CurrentDevice current(&device);
    Scene scene;
    RenderQueue queue;
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i)
            queue.Add(scene.items[static_cast<size_t>(i)], scene.effectOf[static_cast<size_t>(i)]);
        queue.Flush();
        queue.Clear();
    }
    benchmark::DoNotOptimize(scene.renderables[0].drawn);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RenderQueueAddFlush)->Unit(benchmark::kMicrosecond);

// Baseline: the sort at the heart of a flush, on bare pointers to entries of the same size.
void BM_StdSortPointers(benchmark::State& state) {
    QuietDevice device;
    CurrentDevice current(&device);
    Scene scene;
    struct Entry {
        RenderItem item;
        Effect* effect;
    };
    std::vector<Entry> entries;
    entries.reserve(kItems);
    for (int i = 0; i < kItems; ++i)
        entries.push_back(
            {scene.items[static_cast<size_t>(i)], scene.effectOf[static_cast<size_t>(i)]});
    std::vector<const Entry*> original;
    for (const Entry& entry : entries)
        original.push_back(&entry);
    std::vector<const Entry*> sorted(original.size());
    for (auto _ : state) {
        std::copy(original.begin(), original.end(), sorted.begin());
        std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
            return std::less<const Effect*>()(a->effect, b->effect);
        });
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_StdSortPointers)->Unit(benchmark::kMicrosecond);

// For reference: the same work with the logging recording device (two log entries per item).
void BM_RenderQueueAddFlushLogging(benchmark::State& state) {
    test::RecordingModule module;
    Scene scene;
    RenderQueue queue;
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i)
            queue.Add(scene.items[static_cast<size_t>(i)], scene.effectOf[static_cast<size_t>(i)]);
        queue.Flush();
        queue.Clear();
        module.log().clear();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RenderQueueAddFlushLogging)->Unit(benchmark::kMillisecond);

// Prints the console table, then CPU nanoseconds per item (the machine is shared, so CPU time
// is steadier than wall time) and the ratio to the plain sort.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                nsPerItem[run.run_name.function_name] =
                    run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations) / kItems;
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto get = [&](const char* name) {
            auto it = nsPerItem.find(name);
            return it == nsPerItem.end() ? 0.0 : it->second;
        };
        const double queue = get("BM_RenderQueueAddFlush");
        const double sort = get("BM_StdSortPointers");
        const double logging = get("BM_RenderQueueAddFlushLogging");
        std::printf("\nrender queue add+flush: %.1f ns per item (%d items, %d effects)\n", queue,
                    kItems, kEffects);
        std::printf("std::sort of the same pointers: %.1f ns per item\n", sort);
        if (queue > 0 && sort > 0)
            std::printf("queue / sort: %.1fx\n", queue / sort);
        if (logging > 0)
            std::printf("with the logging recording device: %.1f ns per item\n", logging);
    }

private:
    std::map<std::string, double> nsPerItem;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
