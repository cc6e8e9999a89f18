#include "app/CaptureRun.h"

#include "app/FrameCapture.h"
#include "app/FrameTime.h"
#include "app/Player.h"
#include "app/StopSignals.h"
#include "core/AssetFolder.h"
#include "core/Exception.h"
#include "core/TerminalText.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace KAZ {

namespace {

// Longer than this, a capture needs --duration or --frames: it would fill any disk first.
constexpr double kLongestCapture = 24.0 * 3600.0;

} // namespace

void CaptureRun::run() {
    const PlayerOptions& options = player.options;
    const uint32_t fps = options.fps;
    const char* const module = "KAZ Application (Capture)";
    CaptureTarget target;
    target.path = options.capture;
    target.width = options.width;
    target.height = options.height;
    target.fps = fps;
    target.encoder = options.encoder;
    if (!player.musicName().empty()) {
        // ffmpeg gets the music only as a regular file inside the asset folder, checked by the
        // same confined open as every other file of the demo.
        const AssetFolder assets(player.assetFolder);
        std::string why;
        if (assets.open(player.musicName(), why))
            target.musicPath = assets.display(player.musicName());
        else if (!options.captureToFolder())
            std::fprintf(stderr, "kazdemo: the music file %s %s; the video is silent.\n",
                         escapeControlBytes(assets.display(player.musicName())).c_str(),
                         why == "no such file" ? "is missing" : ("cannot be used: " + why).c_str());
    }
    target.musicOffset = static_cast<double>(options.firstFrame) / fps;

    // A capture must end: refused before anything is written when nothing bounds it.
    const bool bounded = options.endFrame != UINT64_MAX;
    const double total = player.timeline().totalDuration();
    if (!bounded) {
        for (int32_t i = 0; i < player.timeline().sceneCount(); ++i) {
            const DemoScene& scene = *player.timeline().scene(i);
            if (!scene.loadedScene && scene.duration > 0.0)
                throw Exception(module, "The demo cannot end",
                                "Scene " + std::to_string(i) +
                                    " has no scene file, so its clock never runs and the "
                                    "capture would never end; --duration SECONDS bounds it");
        }
        if (total > kLongestCapture) {
            char length[64];
            std::snprintf(length, sizeof length, "%.6g", total);
            throw Exception(module, "The demo is too long to capture",
                            std::string("It lasts ") + length +
                                " s, more than a day; --duration SECONDS bounds the capture");
        }
    }

    D3D9Device* d3d = dynamic_cast<D3D9Device*>(player.device);
    if (!d3d)
        throw Exception("KAZ Application (Player)", "Cannot capture",
                        "The render module cannot read frames back");
    std::optional<FrameCapture> writer;
    if (!player.captureDrawOnly)
        writer.emplace(target);
    player.timeline().start();

    // Frame k shows demo time k / fps: the frames of a whole demo are those before its end.
    // A bounded capture of a demo of (finite) astronomical length: the count saturates rather
    // than overflow the conversion.
    const uint64_t whole = framesBefore(total, fps);
    const uint64_t last = std::min(options.endFrame, std::max(whole, options.firstFrame));
    const uint64_t planned = last - options.firstFrame;

    platform::WindowSystem& windows = platform::windowSystem();
    std::vector<platform::WindowEvent> events;
    const auto began = std::chrono::steady_clock::now();
    double reported = 0.0;
    uint64_t captured = 0;
    // On a terminal the progress is one line rewritten in place a few times a second; in a log
    // it is a line about every second.
    const bool terminal = ::isatty(::fileno(stderr)) != 0;
    const double interval = terminal ? 0.25 : 1.0;
    // The first frame is reported at once: it says that loading is over and capturing began.
    auto progress = [&](bool done) {
        const double elapsed = Player::secondsSince(began);
        if (!done && captured != 1 && elapsed - reported < interval)
            return;
        reported = elapsed;
        const double rate = elapsed > 0.0 ? captured / elapsed : 0.0;
        const double left =
            rate > 0.0 && planned > captured ? double(planned - captured) / rate : 0.0;
        std::fprintf(stderr,
                     "%skazdemo: captured %llu of %llu frames, %.1f frames/s, %.0f s left%s%s",
                     terminal ? "\r" : "", static_cast<unsigned long long>(captured),
                     static_cast<unsigned long long>(std::max(planned, captured)), rate, left,
                     done ? " (done)" : "", terminal ? (done ? "\033[K\n" : "\033[K") : "\n");
        std::fflush(stderr);
    };

    // Each frame's read-back is started when it is drawn and finished after the next one is
    // drawn, so the renderer does not wait for the copy; the writer encodes on its own thread.
    std::optional<uint64_t> reading;
    // A writer that fails (ffmpeg ending early, a frame file that cannot be written) ends the
    // capture with its error and how far it got; never with "(done)".
    auto writerFailed = [&](const Exception& error) {
        Exception failed = error;
        const unsigned long long written = writer->framesWritten();
        const unsigned long long of = std::max(planned, captured);
        char text[160];
        if (writer->toFolder())
            std::snprintf(text, sizeof text,
                          "; the capture is incomplete: %llu of %llu frames were written to ",
                          written, of);
        else
            std::snprintf(text, sizeof text,
                          "; the video is incomplete or unusable: ffmpeg had taken %llu of %llu "
                          "frames for ",
                          written, of);
        failed.description += text + options.capture;
        return failed;
    };
    auto finishReading = [&] {
        if (reading) {
            try {
                writer->add(*reading, d3d->FinishBackBufferReadBack());
            } catch (const Exception& error) {
                throw writerFailed(error);
            }
        }
        reading.reset();
    };
    auto finishWriter = [&] {
        finishReading();
        try {
            writer->finish();
        } catch (const Exception& error) {
            throw writerFailed(error);
        }
    };

    // The scene clocks come from the frame index, not from adding up steps: frame k shows
    // the demo at k / fps exactly, and a scene change falls on the frame it belongs to.
    bool interrupted = false;
    double previous = 0.0;
    uint64_t frame = 0;
    for (; frame < options.endFrame; ++frame) {
        events.clear();
        windows.pumpMessages(events);
        if (platform::containsQuit(events) || stopSignal() != 0) {
            interrupted = true;
            break;
        }
        const double now = double(frame) / fps;
        player.timeline().seek(now);
        if (player.timeline().isFinished())
            break;
        const float dt = static_cast<float>(now - previous);
        previous = now;
        if (frame < options.firstFrame)
            continue;
        // The renderer's clock (animated textures) follows the same time.
        SceneRenderer& renderer = player.renderer();
        renderer.advanceTime(static_cast<float>(now) - dt - renderer.getTime());
        player.drawFrame(dt);
        if (writer) {
            d3d->StartBackBufferReadBack();
            finishReading();
            reading = frame;
        }
        ++captured;
        progress(false);
    }
    // What was drawn is kept: the frames written so far, or a video of them.
    if (writer)
        finishWriter();
    if (interrupted) {
        player.quitRequested = true;
        const int signal = stopSignal();
        std::fprintf(stderr,
                     "kazdemo: the capture was interrupted%s and is incomplete: %llu of %llu "
                     "frames (up to %.3f s of the demo) are in %s\n",
                     signal == SIGINT    ? " (SIGINT)"
                     : signal == SIGTERM ? " (SIGTERM)"
                                         : "",
                     static_cast<unsigned long long>(captured),
                     static_cast<unsigned long long>(std::max(planned, captured)),
                     double(frame) / fps, options.capture.c_str());
        return;
    }
    progress(true);
}

} // namespace KAZ
