#include "app/CaptureRun.h"

#include "app/FrameCapture.h"
#include "app/Player.h"
#include "core/Exception.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <vector>

namespace KAZ {

void CaptureRun::run() {
    const float step = 1.0f / static_cast<float>(player.options.fps);
    CaptureTarget target;
    target.path = player.options.capture;
    target.width = player.options.width;
    target.height = player.options.height;
    target.fps = player.options.fps;
    const std::string music = player.assetFolder + player.musicName();
    if (!player.musicName().empty() && std::filesystem::is_regular_file(music))
        target.musicPath = music;
    target.musicOffset = static_cast<double>(player.options.firstFrame) / player.options.fps;
    std::optional<FrameCapture> writer;
    if (!player.captureDrawOnly)
        writer.emplace(target);

    player.timeline().start();
    D3D9Device* d3d = dynamic_cast<D3D9Device*>(player.device);
    if (!d3d)
        throw Exception("KAZ Application (Player)", "Cannot capture",
                        "The render module cannot read frames back");

    // An estimate for the progress line: scenes switch on frame boundaries.
    const uint64_t whole = static_cast<uint64_t>(
        std::ceil(double(player.timeline().totalDuration()) * player.options.fps));
    const uint64_t last =
        std::min(player.options.endFrame, std::max(whole, player.options.firstFrame));
    const uint64_t planned = last - player.options.firstFrame;

    platform::WindowSystem& windows = platform::windowSystem();
    std::vector<platform::WindowEvent> events;
    const auto began = std::chrono::steady_clock::now();
    double reported = 0.0;
    uint64_t captured = 0;
    // On a terminal the progress is one line rewritten in place a few times a second; in a log
    // it is a line about every second.
    const bool terminal = ::isatty(::fileno(stderr)) != 0;
    const double interval = terminal ? 0.25 : 1.0;
    auto progress = [&](bool done) {
        const double elapsed = Player::secondsSince(began);
        if (!done && elapsed - reported < interval)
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
    auto finishReading = [&] {
        if (reading)
            writer->add(*reading, d3d->FinishBackBufferReadBack());
        reading.reset();
    };

    // Frame k shows the demo at time k / fps: the first update advances nothing. The frame in
    // which the timeline ends lies past the demo and is not drawn.
    for (uint64_t frame = 0; frame < player.options.endFrame && !player.quitRequested; ++frame) {
        events.clear();
        windows.pumpMessages(events);
        if (platform::containsQuit(events))
            player.quitRequested = true;
        const float dt = frame == 0 ? 0.0f : step;
        player.timeline().update(dt);
        if (player.timeline().isFinished())
            break;
        if (frame < player.options.firstFrame) {
            player.renderer().advanceTime(dt);
            continue;
        }
        player.drawFrame(dt);
        if (writer) {
            d3d->StartBackBufferReadBack();
            finishReading();
            reading = frame;
        }
        ++captured;
        progress(false);
    }
    if (writer) {
        finishReading();
        writer->finish();
    }
    progress(true);
}

} // namespace KAZ
