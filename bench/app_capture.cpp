// Capture throughput on the bundled demo at 800 x 600, 60 frames per second: frames per second
// for drawing alone, drawing plus PNG files, and drawing plus the video pipe to ffmpeg (with
// the music), all in this process; then the speed-up of a PNG capture split into two frame
// ranges run by two kazdemo processes side by side, against one process.
//
//   bench_app_capture [FRAMES [FIRST]]   (default: 300 frames from frame 480, second 8)

#include "app/Player.h"
#include "graphics/RenderSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "sound/SoundSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
constexpr uint32_t kFps = 60;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One capture of frames [first, first + count) in this process; returns its frames per second.
double captureInProcess(const std::string& target, bool drawOnly, uint64_t first, uint64_t count) {
    KAZ::RenderSystem::Reset();
    KAZ::D3D9Device::ResetModule();
    KAZ::RegisterD3D9Module();
    KAZ::Player player;
    player.assetFolder = std::string(KAZ_DEMO_DIR) + "/assets/";
    player.renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
    player.options.capture = target;
    player.options.width = kWidth;
    player.options.height = kHeight;
    player.options.fps = kFps;
    player.options.firstFrame = first;
    player.options.endFrame = first + count;
    player.captureDrawOnly = drawOnly;
    const Clock::time_point began = Clock::now();
    if (player.run() != 0 || player.framesDrawn != count) {
        std::fprintf(stderr, "bench_app_capture: the capture to %s failed (%llu frames)\n",
                     target.c_str(), static_cast<unsigned long long>(player.framesDrawn));
        std::exit(1);
    }
    return static_cast<double>(count) / seconds(began);
}

pid_t spawnKazdemo(const std::string& folder, uint64_t first, uint64_t end) {
    const std::string frames = std::to_string(first) + ":" + std::to_string(end);
    std::vector<std::string> arguments = {KAZ_DEMO_EXECUTABLE, KAZ_DEMO_DIR,
                                          "--capture", folder,
                                          "--size", std::to_string(kWidth) + "x" +
                                                        std::to_string(kHeight),
                                          "--fps", std::to_string(kFps),
                                          "--frames", frames};
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("bench_app_capture: kazdemo");
        std::exit(1);
    }
    return pid;
}

void waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_app_capture: a kazdemo capture failed\n");
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
    const uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 480;
    if (count < 2) {
        std::fputs("usage: bench_app_capture [FRAMES (2 or more) [FIRST]]\n", stderr);
        return 2;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("KAZ_HEADLESS", "1", 0);
    const fs::path work = fs::temp_directory_path() / ("kaz_bench_capture_" + std::to_string(getpid()));
    fs::create_directories(work);

    std::printf("capture of %llu frames from frame %llu, %ux%u at %u fps\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
                kWidth, kHeight, kFps);
    const double drawing = captureInProcess((work / "none").string() + "/", true, first, count);
    std::printf("  drawing alone        %7.2f frames/s\n", drawing);
    const double png = captureInProcess((work / "png").string() + "/", false, first, count);
    std::printf("  drawing + PNG files  %7.2f frames/s  (writing costs %+.1f %%)\n", png,
                100.0 * (drawing / png - 1.0));
    const double video = captureInProcess((work / "capture.mp4").string(), false, first, count);
    std::printf("  drawing + video pipe %7.2f frames/s  (writing costs %+.1f %%)\n", video,
                100.0 * (drawing / video - 1.0));

    // The split: the same frames as PNG files, by one process and by two side by side.
    Clock::time_point began = Clock::now();
    waitFor(spawnKazdemo((work / "one").string() + "/", first, first + count));
    const double one = seconds(began);
    const uint64_t middle = first + count / 2;
    began = Clock::now();
    const pid_t a = spawnKazdemo((work / "two").string() + "/", first, middle);
    const pid_t b = spawnKazdemo((work / "two").string() + "/", middle, first + count);
    waitFor(a);
    waitFor(b);
    const double two = seconds(began);
    std::printf("  kazdemo, one process  %6.1f s; two processes %6.1f s: speed-up %.2f\n", one,
                two, one / two);
    fs::remove_all(work);
    return 0;
}
