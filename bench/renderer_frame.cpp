// The scene renderer on a fixed scene: 197 nodes (a floor and a 14 x 14 grid of boxes, a third
// of them emissive), 16 coloured lights circling over them, glow and volumetric light on, at
// 800 x 600, headless on the OpenGL device. Reports, for a few hundred frames:
//   - frames per second with the light scissor on and off, the pixels the light rectangles
//     cover per frame, and the frame-time ratio;
//   - draws and GL state changes per frame (from the device's counters);
//   - the share of the frame time the volumetric light and the glow take (frames with each
//     switched off in the settings, against the frames with both);
//   - engine CPU time per frame: the same frames through the render module on the recording
//     graphics driver with its log off (no GL driver: the engine's own work), as a share of the
//     OpenGL frame; and with the log on (each call formatted as a line of text, as the unit
//     tests see it: most of that time is the recorder's);
//   - start-up: initialise to the first presented frame, each in a fresh process, with our
//     shader cache (HLSL translations) and Mesa's (the driver's compiled programs) both cold,
//     each cold alone, and both warm.
// For the engine's share of a real frame, profile the OpenGL run alone:
//   perf record -e cpu-clock -o renderer.perf ./build-bench/bin/bench_renderer_frame --opengl
//   perf report -i renderer.perf --sort comm,dso
// (engine code is linked into the benchmark; the rest is Mesa, LLVM's generated code and the
// kernel). --engine makes only the run on the recording driver (log off), --startup only the
// start-up figures.

#include "renderer/RendererFixture.h"

#include "platform/gpu/RecordingGraphicsDevice.h"
#include "platform/window/RecordingWindowSystem.h"
#include "renderer/LightScissor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

using namespace KAZ;
using namespace KAZ::test;

namespace {

constexpr int Width = 800;
constexpr int Height = 600;
constexpr int Frames = 200;
constexpr int Lights = 16;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SceneFileData benchScene() {
    SceneFileData data;
    data.meshes.push_back({{floorMesh(300, 24)}});
    data.meshes.push_back({{boxMesh(8)}});
    using P = SceneFileData::Properties;
    data.materials.push_back(
        {{}, "floor", P{{"diffusemap", "white.tga"}, {"diffusecolor", "200 200 200"}}});
    data.materials.push_back(
        {{}, "box", P{{"diffusemap", "white.tga"}, {"diffusecolor", "255 220 180"}}});
    data.materials.push_back(
        {{}, "glow", P{{"diffusemap", "white.tga"}, {"emissivemap", "white.tga"}}});
    data.cameras.push_back({"camera", 0, 1});
    data.tracks.push_back(SceneFileData::Track::transforms(cameraKey(0, 220, 420, 0, 0, 0)));
    data.tracks.push_back(SceneFileData::Track::floats({0.9424778f}));
    data.objects.push_back({0, 0, static_cast<uint32_t>(data.tracks.size())});
    data.tracks.push_back(
        SceneFileData::Track::transforms({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1}));
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 14; ++i) {
            const float x = -260 + 40 * i, z = -260 + 40 * j;
            data.objects.push_back(
                {1, (i + j) % 3 == 0 ? 2u : 1u, static_cast<uint32_t>(data.tracks.size())});
            data.tracks.push_back(
                SceneFileData::Track::transforms({x, 8, z, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1}));
        }
    // Lights on circles, sampled at ten keys a second for 20 seconds.
    for (int l = 0; l < Lights; ++l) {
        std::vector<float> positions;
        for (int k = 0; k < 200; ++k) {
            const float angle = 0.3f * k / 10.0f + l * 0.39f;
            const float r = 60.0f + 12.0f * l;
            positions.insert(positions.end(), {r * std::cos(angle), 25.0f, r * std::sin(angle)});
        }
        const uint32_t first = static_cast<uint32_t>(data.tracks.size());
        data.tracks.push_back(SceneFileData::Track::vec3s(positions));
        data.tracks.push_back(SceneFileData::Track::vec3s({0.5f + 0.5f * std::sin(l * 1.0f),
                                                           0.5f + 0.5f * std::sin(l * 2.1f),
                                                           0.5f + 0.5f * std::sin(l * 3.3f)}));
        data.tracks.push_back(SceneFileData::Track::floats({90}));
        data.lights.push_back({first, first + 1, first + 2});
    }
    return data;
}

struct Run {
    double seconds = 0;       // wall time of the frames
    double cpu = 0;           // process CPU time of the frames
    double startup = 0;       // initialise to the first presented frame
    double coveredPixels = 0; // light rectangle pixels per frame (per-pixel passes)
    platform::GLDeviceStats stats{};
};

// Plays `frames` frames of the bench scene on the current render module.
Run play(Device* device, const EngineSettings& settings, const std::string& folder,
         platform::GLGraphicsDevice* gl, int frames) {
    Run run;
    const double startupBegin = wallSeconds();
    SceneRenderer renderer;
    renderer.shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
    renderer.assetFolder = folder;
    renderer.initialise(device, settings);
    // The player's start value: the volumetric passes run only with fog.
    renderer.fogDensity = 0.002f;
    Scene* scene = renderer.getScene("bench.f3d");
    std::vector<std::unique_ptr<NodeAnimator>> nodes;
    std::vector<std::unique_ptr<LightAnimator>> lights;
    for (size_t i = 0; i < scene->objects.size(); ++i) {
        nodes.push_back(scene->createNodeAnimator(static_cast<int32_t>(i)));
        nodes.back()->update(0, false);
        for (auto& node : nodes.back()->nodes)
            renderer.addNode(node.get());
    }
    for (size_t i = 0; i < scene->lights.size(); ++i) {
        lights.push_back(scene->createLightAnimator(static_cast<int32_t>(i)));
        lights.back()->update(0, false);
        renderer.addLight(lights.back().get());
    }
    scene->applyCamera(&renderer, "camera", 0, false);
    renderer.renderFrame(0);
    run.startup = wallSeconds() - startupBegin;

    const platform::GLDeviceStats before = gl ? gl->stats() : platform::GLDeviceStats{};
    const double wall = wallSeconds(), cpu = cpuSeconds();
    const float pi = std::acos(-1.0f);
    for (int f = 0; f < frames; ++f) {
        for (auto& light : lights)
            light->update(1.0f / 30.0f, true);
        renderer.renderFrame(1.0f / 30.0f);
        if (settings.scissorEnabled) {
            for (auto& light : lights) {
                const LightScissorRect r = LightScissor(
                    light->position, renderer.getCamera()->GetViewMatrix(), light->radius,
                    renderer.getCamera()->GetFieldOfView() * pi / 180.0f, Width, Height);
                run.coveredPixels += r.valid ? double(r.width) * r.height : double(Width) * Height;
            }
        } else {
            run.coveredPixels += double(Width) * Height * Lights;
        }
    }
    if (gl)
        static_cast<D3D9Device*>(device)->ReadBackBuffer(); // waits for the last frame
    run.seconds = wallSeconds() - wall;
    run.cpu = cpuSeconds() - cpu;
    run.coveredPixels /= std::max(frames, 1);
    if (gl) {
        const platform::GLDeviceStats after = gl->stats();
        run.stats.draws = (after.draws - before.draws) / std::max(frames, 1);
        run.stats.stateChanges = (after.stateChanges - before.stateChanges) / std::max(frames, 1);
        run.stats.programLinks = after.programLinks - before.programLinks;
    }
    for (auto& animator : nodes)
        for (auto& node : animator->nodes)
            renderer.removeNode(node.get());
    for (auto& light : lights)
        renderer.removeLight(light.get());
    return run;
}

Run playOnOpenGL(const EngineSettings& settings, const std::string& folder, int frames = Frames) {
    auto windows = std::make_unique<platform::SdlWindowSystem>();
    platform::setWindowSystem(windows.get());
    platform::setGraphicsDriverFactory({});
    RenderSystem::Reset();
    D3D9Device::ResetModule();
    RegisterD3D9Module();
    RenderSystem::LoadRenderModule("d3d9");
    auto* device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
    device->Create(Width, Height, true, Depth24S8, false, 0);
    Run run = play(device, settings, folder,
                   dynamic_cast<platform::GLGraphicsDevice*>(device->GetPlatformDevice()), frames);
    D3D9Device::ResetModule();
    RenderSystem::Reset();
    platform::setWindowSystem(nullptr);
    return run;
}

// With `logged`, the recorder formats and keeps a line per call, as in the unit tests; without,
// it only keeps the state, so the run's processor time is the engine's own work.
Run playOnRecordingDriver(const EngineSettings& settings, const std::string& folder, bool logged) {
    platform::RecordingWindowSystem windows;
    windows.modes32 = {{Width, Height, 60}};
    platform::setWindowSystem(&windows);
    platform::setGraphicsDriverFactory([logged] {
        auto driver = std::make_unique<platform::RecordingGraphicsDriver>();
        driver->log.recording = logged;
        return driver;
    });
    RenderSystem::Reset();
    D3D9Device::ResetModule();
    RegisterD3D9Module();
    RenderSystem::LoadRenderModule("d3d9");
    auto* device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
    device->Create(Width, Height, true, Depth24S8, false, 0);
    Run run = play(device, settings, folder, nullptr, Frames);
    D3D9Device::ResetModule();
    RenderSystem::Reset();
    platform::setWindowSystem(nullptr);
    platform::setGraphicsDriverFactory({});
    return run;
}

// Removes the cache folders under `cache` whose names start with `prefix`.
void removeCaches(const std::string& cache, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cache, error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove_all(entry.path(), error);
}

// Start-up to the first frame with each of the two shader caches cold or warm: ours (the HLSL
// translations, "kazdemo") and Mesa's (the driver's compiled programs, "mesa_shader_cache").
// Each is measured in a process of its own, as Mesa opens its cache once per process.
struct Startup {
    double bothCold = 0, oursCold = 0, mesaCold = 0, bothWarm = 0;
};

// Runs this benchmark with --first-frame and returns the start-up it prints.
double firstFrameInChild(const std::string& self, const std::string& folder) {
    const std::string command = "'" + self + "' --first-frame '" + folder + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1;
    pclose(pipe);
    return seconds;
}

Startup measureStartup(const std::string& self, const std::string& folder,
                       const std::string& cache) {
    Startup s;
    removeCaches(cache, "");
    s.bothCold = firstFrameInChild(self, folder);
    removeCaches(cache, "kazdemo");
    s.oursCold = firstFrameInChild(self, folder);
    removeCaches(cache, "mesa");
    s.mesaCold = firstFrameInChild(self, folder);
    s.bothWarm = firstFrameInChild(self, folder);
    return s;
}

void printStartup(const Startup& s) {
    std::printf("  start-up to first frame, both caches cold   %8.3f s\n", s.bothCold);
    std::printf("  start-up, our shader cache cold (Mesa warm) %8.3f s\n", s.oursCold);
    std::printf("  start-up, Mesa's cache cold (ours warm)     %8.3f s\n", s.mesaCold);
    std::printf("  start-up, both caches warm                  %8.3f s\n", s.bothWarm);
}

EngineSettings benchSettings() {
    EngineSettings settings = demoSettings();
    settings.screenWidth = Width;
    settings.screenHeight = Height;
    settings.glowEnabled = 1;
    settings.volumeLightEnabled = 1;
    return settings;
}

} // namespace

// With --opengl only the OpenGL run is made (for profiling the frame with perf); with --engine
// only the run on the recording driver; with --startup only the start-up figures.
// --first-frame <folder> is the child the start-up figures are measured in.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const EngineSettings settings = benchSettings();
    if (mode == "--first-frame" && argc > 2) {
        const std::string folder = argv[2];
        setenv("XDG_CACHE_HOME", (folder + "cache").c_str(), 1);
        std::printf("%.6f\n", playOnOpenGL(settings, folder, 0).startup);
        return 0;
    }
    TempFolder folder;
    folder.write("white.tga", tgaBytes(4, 4, 0xFFFFFFFFu));
    folder.write("bench.f3d", SceneFileWriter::write(benchScene()));
    const std::string cache = folder.prefix() + "cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);

    if (mode == "--startup") {
        printStartup(measureStartup(argv[0], folder.prefix(), cache));
        return 0;
    }
    if (mode == "--engine") {
        const Run run = playOnRecordingDriver(settings, folder.prefix(), false);
        std::printf("engine CPU per frame %.3f ms\n", run.cpu / Frames * 1e3);
        return 0;
    }
    if (mode == "--opengl") {
        const Run run = playOnOpenGL(settings, folder.prefix());
        std::printf("frames per second %.2f over %d frames\n", Frames / run.seconds, Frames);
        return 0;
    }
    // Leaves both caches warm for the runs after.
    const Startup startup = measureStartup(argv[0], folder.prefix(), cache);
    const Run scissor = playOnOpenGL(settings, folder.prefix());
    EngineSettings noScissor = settings;
    noScissor.scissorEnabled = 0;
    const Run whole = playOnOpenGL(noScissor, folder.prefix());
    EngineSettings noVolume = settings;
    noVolume.volumeLightEnabled = 0;
    const Run withoutVolume = playOnOpenGL(noVolume, folder.prefix());
    EngineSettings noGlow = settings;
    noGlow.glowEnabled = 0;
    const Run withoutGlow = playOnOpenGL(noGlow, folder.prefix());
    const Run engine = playOnRecordingDriver(settings, folder.prefix(), false);
    const Run engineLogged = playOnRecordingDriver(settings, folder.prefix(), true);

    const double frame = scissor.seconds / Frames;
    std::printf(
        "renderer frame: 197 nodes, %d lights, glow and volumetric light, %dx%d, %d frames\n",
        Lights, Width, Height, Frames);
    std::printf("  frames per second (scissor on)      %8.1f\n", Frames / scissor.seconds);
    std::printf("  frames per second (scissor off)     %8.1f\n", Frames / whole.seconds);
    std::printf("  frame time ratio off / on            %8.2f\n", whole.seconds / scissor.seconds);
    std::printf("  light-pass pixels per frame, on      %8.0f\n", scissor.coveredPixels);
    std::printf("  light-pass pixels per frame, off     %8.0f\n", whole.coveredPixels);
    std::printf("  volumetric light share of the frame  %8.1f %%\n",
                100.0 * (1.0 - withoutVolume.seconds / scissor.seconds));
    std::printf("  glow share of the frame              %8.1f %%\n",
                100.0 * (1.0 - withoutGlow.seconds / scissor.seconds));
    std::printf("  draws per frame                      %8llu\n",
                (unsigned long long)scissor.stats.draws);
    std::printf("  GL state changes per frame           %8llu\n",
                (unsigned long long)scissor.stats.stateChanges);
    std::printf("  program links during the frames      %8llu\n",
                (unsigned long long)scissor.stats.programLinks);
    std::printf("  engine CPU per frame (no GL driver)  %8.3f ms\n", engine.cpu / Frames * 1e3);
    std::printf("  the same with the recorder's log     %8.3f ms\n",
                engineLogged.cpu / Frames * 1e3);
    std::printf("  engine CPU share of the GL frame     %8.1f %%\n",
                100.0 * (engine.cpu / Frames) / frame);
    printStartup(startup);
    return 0;
}
