/*
 * Turns the player's state into the text of its status display and works out the averages shown
 * there. recentPassTimes and FrameRateMeter both divide running sums by a number of frames: the
 * first compares the renderer's totals with a snapshot the caller keeps, the second gathers frames
 * in its own fields. statusText only formats what a PlayerStatus holds, so the caller has to put
 * those averages into it first.
 */
#include "app/StatusOverlay.h"

#include <cmath>
#include <cstdio>

namespace KAZ {

namespace {

// "1:05.25": minutes, seconds and hundredths.
std::string clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    // Rounded once to whole hundredths before splitting, so a carry reaches the minutes: 59.996 s
    // becomes 6000 and prints as 1:00.00, not 0:60.00.
    const long hundredths = std::lround(seconds * 100.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", hundredths / 6000, hundredths / 100 % 60,
                  hundredths % 100);
    return text;
}

} // namespace

std::string statusText(const PlayerStatus& status) {
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "time %s / %s%s\n", clock(status.demoTime).c_str(),
                  clock(status.demoLength).c_str(), status.paused ? "  PAUSED" : "");
    text += line;
    if (status.sceneIndex >= 0) {
        std::snprintf(line, sizeof line, "scene %d of %d (index %d): %s\n", status.sceneIndex + 1,
                      status.sceneCount, status.sceneIndex,
                      status.sceneFile.empty() ? "(no file)" : status.sceneFile.c_str());
        text += line;
        text += "camera " + (status.camera.empty() ? std::string("(none)") : status.camera) + "\n";
    } else {
        std::snprintf(line, sizeof line, "no scene playing (%d in the demo)\n", status.sceneCount);
        text += line;
    }
    std::snprintf(line, sizeof line, "%.1f frames/s, %.2f ms a frame, %.0f draws a frame\n",
                  status.framesPerSecond, status.frameMilliseconds, status.drawsPerFrame);
    text += line;
    if (!status.syncLine.empty())
        text += status.syncLine + "\n";
    // Two items a line, to stay in the status's corner.
    size_t from = 0;
    // `item` picks the separator: "a, b, c" becomes "passes: a, b", then an indented line with
    // "c". The newline is added only once the last item is consumed.
    for (int item = 0; from < status.shaderPaths.size(); ++item) {
        const size_t comma = status.shaderPaths.find(", ", from);
        const size_t end = comma == std::string::npos ? status.shaderPaths.size() : comma;
        text += (item == 0  ? "passes: "
                 : item % 2 ? ", "
                            : "\n        ") +
                status.shaderPaths.substr(from, end - from);
        from = comma == std::string::npos ? end : comma + 2;
        if (from >= status.shaderPaths.size())
            text += "\n";
    }
    if (status.passTimes.empty()) {
        text += "pass times: not measured\n";
    } else {
        text += "GPU ms per pass:\n";
        for (const PassTime& entry : status.passTimes) {
            std::snprintf(line, sizeof line, "  %-16s %6.2f\n", entry.pass.c_str(),
                          entry.milliseconds);
            text += line;
        }
    }
    // Each section above ends its last line with a newline, so the text is never empty here and
    // exactly that newline goes.
    text.pop_back();
    return text;
}

const char* keysText() {
    return "Space\tpause / resume\n"
           "Left, Right\t5 s back / forward (Shift: 1 s)\n"
           ", .\tpaused: one frame back / forward\n"
           "Home\tback to the start\n"
           "F12\tsave the picture as PNG\n"
           "Tab\tstatus on / off\n"
           "F1\tthis list on / off\n"
           "Escape\tquit";
}

std::vector<PassTime> recentPassTimes(const PassTimes& now, PassTimes& previous) {
    // The counts are unsigned: without this reset, a smaller `now.frames` would wrap to a huge
    // difference.
    if (now.frames < previous.frames)
        previous = PassTimes{};
    std::vector<PassTime> times;
    const uint64_t frames = now.frames - previous.frames;
    // Returning here avoids a division by zero.
    if (frames == 0)
        return times;
    // Totals of 30 ms and then 50 ms, 10 frames apart, give 2 ms a frame.
    for (int i = 0; i < FramePassCount; ++i)
        times.push_back({framePassName(static_cast<FramePass>(i)),
                         (now.milliseconds[size_t(i)] - previous.milliseconds[size_t(i)]) /
                             static_cast<double>(frames)});
    previous = now;
    return times;
}

void FrameRateMeter::addFrame(double seconds, uint64_t draws) {
    seconds_ += seconds;
    ++frames_;
    drawSum_ += draws;
    if (seconds_ < 0.5)
        return;
    // Reached with at least half a second and one frame summed, so neither divisor is zero: 30
    // frames in 0.5 s give 60 frames/s. Until then the getters keep the previous window's results,
    // or zero before the first.
    rate_ = frames_ / seconds_;
    milliseconds_ = seconds_ * 1000.0 / frames_;
    draws_ = static_cast<double>(drawSum_) / frames_;
    seconds_ = 0.0;
    frames_ = 0;
    drawSum_ = 0;
}

} // namespace KAZ
