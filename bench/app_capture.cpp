// Capture throughput on the bundled demo at 800 x 600, 60 frames per second: frames per second
// for drawing alone, drawing plus PNG files, and drawing plus the video pipe to ffmpeg (with
// the music), all in this process, each with the processor time it took per frame (this
// process's threads, and ffmpeg's); the PNG encoder alone on the captured frames; then the
// speed-up of a PNG capture split into two frame ranges run by two kazdemo processes side by
// side, against one process. On a shared machine the processor times are the steadier figures.
//
//   bench_app_capture [FRAMES [FIRST [SPLIT]]]
//   (default: 300 frames from frame 480, second 8; SPLIT 0 leaves the split capture out)

#include "app/FrameCapture.h"
#include "app/Player.h"
#include "app/PngEncoder.h"
#include "graphics/RenderSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "sound/SoundSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <stb_image.h>
#include <string>
#include <sys/resource.h>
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

double processorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec * 1e-6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

struct Throughput {
    double fps = 0.0;
    // Processor milliseconds per frame: this process (all its threads), and its children
    // waited for (ffmpeg).
    double ownMs = 0.0;
    double childMs = 0.0;
};

// One capture of frames [first, first + count) in this process.
Throughput captureInProcess(const std::string& target, bool drawOnly, uint64_t first,
                            uint64_t count) {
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
    const double own = processorSeconds(RUSAGE_SELF);
    const double children = processorSeconds(RUSAGE_CHILDREN);
    if (player.run() != 0 || player.framesDrawn != count) {
        std::fprintf(stderr, "bench_app_capture: the capture to %s failed (%llu frames)\n",
                     target.c_str(), static_cast<unsigned long long>(player.framesDrawn));
        std::exit(1);
    }
    // The loading before the first frame is in these figures too, the same for every mode.
    Throughput result;
    result.fps = static_cast<double>(count) / seconds(began);
    result.ownMs = 1000.0 * (processorSeconds(RUSAGE_SELF) - own) / double(count);
    result.childMs = 1000.0 * (processorSeconds(RUSAGE_CHILDREN) - children) / double(count);
    return result;
}

void printCapture(const char* what, const Throughput& capture, const Throughput& drawing) {
    std::printf("  %-20s %7.2f frames/s", what, capture.fps);
    if (&capture != &drawing)
        std::printf(" (%+6.1f %%)", 100.0 * (drawing.fps / capture.fps - 1.0));
    else
        std::printf("           ");
    std::printf("  processor %6.1f ms/frame + ffmpeg %5.1f", capture.ownMs, capture.childMs);
    if (&capture != &drawing)
        std::printf("  (capture %+5.1f ms/frame)",
                    capture.ownMs + capture.childMs - drawing.ownMs - drawing.childMs);
    std::printf("\n");
}

// The PNG encoder alone on the frames of a PNG capture: milliseconds per frame, mean size.
void encodeAlone(const fs::path& folder, uint64_t first, uint64_t count) {
    std::vector<std::vector<uint8_t>> frames;
    int width = 0, height = 0;
    for (uint64_t i = 0; i < count && frames.size() < 16; i += std::max<uint64_t>(1, count / 16)) {
        const std::string path = (folder / KAZ::FrameCapture::frameFileName(first + i)).string();
        int channels = 0;
        uint8_t* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (!rgb) {
            std::fprintf(stderr, "bench_app_capture: cannot read %s back\n", path.c_str());
            std::exit(1);
        }
        frames.emplace_back(rgb, rgb + size_t(width) * height * 3);
        stbi_image_free(rgb);
    }
    KAZ::PngEncoder encoder;
    size_t bytes = 0;
    constexpr int kRounds = 3;
    const double cpu = processorSeconds(RUSAGE_SELF);
    for (int round = 0; round < kRounds; ++round)
        for (const std::vector<uint8_t>& rgb : frames)
            bytes += encoder.encode(rgb.data(), uint32_t(width), uint32_t(height)).size();
    const double n = double(kRounds * frames.size());
    std::printf("  PNG encoder alone    %7.2f ms/frame (processor), %.0f KB a frame\n",
                1000.0 * (processorSeconds(RUSAGE_SELF) - cpu) / n, double(bytes) / n / 1024.0);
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
    const bool split = argc > 3 ? std::strtoull(argv[3], nullptr, 10) != 0 : true;
    if (count < 2) {
        std::fputs("usage: bench_app_capture [FRAMES (2 or more) [FIRST [SPLIT (0 or 1)]]]\n",
                   stderr);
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
    const Throughput drawing = captureInProcess((work / "none").string() + "/", true, first, count);
    printCapture("drawing alone", drawing, drawing);
    const Throughput png = captureInProcess((work / "png").string() + "/", false, first, count);
    printCapture("drawing + PNG files", png, drawing);
    const Throughput video = captureInProcess((work / "capture.mp4").string(), false, first, count);
    printCapture("drawing + video pipe", video, drawing);
    std::printf("  video file %.0f KB\n", double(fs::file_size(work / "capture.mp4")) / 1024.0);
    encodeAlone(work / "png", first, count);

    if (!split) {
        fs::remove_all(work);
        return 0;
    }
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
