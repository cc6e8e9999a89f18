// Scene-file loading throughput on a synthetic scene of about 100 MB (many sub-meshes and long
// transform tracks), against reading the same file into memory in the same run. The loader
// reads the file once and copies every vertex and index into the renderables' streams, so the
// goal is at least half the plain read's throughput.
#include <cmath>
#include <ctime>

#include <benchmark/benchmark.h>

#include "core/File.h"
#include "scene/Scene.h"
#include "scene/SceneTestSupport.h"

namespace {

using namespace KAZ;

constexpr int kSubMeshes = 400;
constexpr int kVerticesPerSubMesh = 4000;
constexpr int kTracks = 200;
constexpr int kKeysPerTrack = 600;

struct Fixture {
    test::TempFolder folder;
    std::string path;
    double megabytes = 0.0;

    Fixture() {
        SceneFileData data;
        for (int m = 0; m < kSubMeshes / 4; ++m) {
            SceneFileData::Mesh mesh;
            for (int s = 0; s < 4; ++s) {
                SceneFileData::SubMesh sub;
                sub.materialId = uint32_t(s);
                sub.vertices.resize(kVerticesPerSubMesh);
                for (int k = 0; k < kVerticesPerSubMesh; ++k) {
                    auto& v = sub.vertices[k];
                    const float a = 0.001f * float(k + m);
                    v.position[0] = std::sin(a) * 50;
                    v.position[1] = std::cos(a) * 50;
                    v.position[2] = float(k % 97);
                    v.uv[0] = a;
                    v.uv[1] = 1 - a;
                }
                sub.indices.resize(size_t(kVerticesPerSubMesh) * 3);
                for (size_t i = 0; i < sub.indices.size(); ++i)
                    sub.indices[i] = uint32_t((i * 7) % kVerticesPerSubMesh);
                mesh.subMeshes.push_back(std::move(sub));
            }
            data.meshes.push_back(std::move(mesh));
        }
        data.materials.push_back({{}, "a", {{"diffusecolor", "200 100 50"}}});
        data.materials.push_back({{}, "b", {{"additive", "true"}}});
        data.materials.push_back({{0, 1}, "", {}});
        for (int t = 0; t < kTracks; ++t) {
            std::vector<float> keys;
            keys.reserve(size_t(kKeysPerTrack) * 15);
            for (int k = 0; k < kKeysPerTrack; ++k) {
                const std::vector<float> key = test::transformKey(float(k), float(t), 0);
                keys.insert(keys.end(), key.begin(), key.end());
            }
            data.tracks.push_back(SceneFileData::Track::transforms(std::move(keys)));
        }
        for (int o = 0; o < kSubMeshes / 4; ++o)
            data.objects.push_back({uint32_t(o), 2, uint32_t(o % kTracks)});
        const std::vector<uint8_t> bytes = SceneFileWriter::write(data);
        megabytes = double(bytes.size()) / 1e6;
        folder.write("big.scn", bytes);
        path = folder.file("big.scn");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double readNanoseconds = 0.0;

// Thread CPU time (user and system, so the kernel's copy from the page cache counts): the
// ratio stays meaningful on a machine shared with other jobs.
double threadNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

template <class Body> double timeLoop(benchmark::State& state, Body&& body) {
    const double start = threadNanoseconds();
    int64_t n = 0;
    for (auto _ : state) {
        body();
        ++n;
    }
    return n > 0 ? (threadNanoseconds() - start) / double(n) : 0.0;
}

void BM_BaselineReadFile(benchmark::State& state) {
    Fixture& f = fixture();
    readNanoseconds = timeLoop(state, [&] {
        File file;
        benchmark::DoNotOptimize(file.load(f.path.c_str()));
        benchmark::DoNotOptimize(file.data());
    });
    state.counters["MB_per_s"] = f.megabytes * 1e9 / readNanoseconds;
    state.counters["file_MB"] = f.megabytes;
}

void BM_SceneLoad(benchmark::State& state) {
    Fixture& f = fixture();
    test::TestHost host(f.folder.prefix());
    const double ns = timeLoop(state, [&] {
        Scene scene;
        scene.load(host.getDevice(), &host, f.path.c_str());
        benchmark::DoNotOptimize(scene.meshes.data());
        host.log().clear();
    });
    state.counters["MB_per_s"] = f.megabytes * 1e9 / ns;
    if (readNanoseconds > 0.0)
        state.counters["x_read_throughput"] = readNanoseconds / ns; // goal >= 0.5
}

BENCHMARK(BM_BaselineReadFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SceneLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
