/*
 * Measures GPU time per frame pass on a sample of frames and adds it to running totals. A sampled
 * frame records its passes as spans between beginFrame and endFrame, and its results are read at
 * the start of a later sampled frame, so nothing waits for the GPU. Frame slots are used in
 * rotation and keep their timers for reuse.
 */
#include "renderer/PassTimer.h"

#include "graphics/Device.h"
#include "graphics/GpuTimer.h"

namespace KAZ {

// The names follow the order of FramePass, so a change to the enumeration has to be matched here.
const char* framePassName(FramePass pass) {
    static const char* const names[FramePassCount] = {"z-fill", "light", "volumetric", "emissive",
                                                      "fog",    "glow",  "fade",       "present"};
    return names[static_cast<int>(pass)];
}

PassTimer::PassTimer(Device& device) : device(device) {}

PassTimer::~PassTimer() = default;

bool PassTimer::collect(Frame& frame) {
    // Sums are gathered locally first: if one timer has no result yet, the totals stay untouched
    // and the whole frame can be tried again later.
    std::array<double, FramePassCount> sums{};
    for (size_t i = 0; i < frame.used; ++i) {
        double milliseconds = 0.0;
        if (!frame.spans[i].timer->GetMilliseconds(milliseconds))
            return false;
        sums[static_cast<int>(frame.spans[i].pass)] += milliseconds;
    }
    for (int p = 0; p < FramePassCount; ++p)
        totals.milliseconds[p] += sums[p];
    ++totals.frames;
    frame.pending = false;
    frame.used = 0;
    return true;
}

void PassTimer::beginFrame() {
    // The first frame is sampled, then every SampleEvery-th one; with a value of 4 that would be
    // frames 0, 4 and 8.
    timing = timersWork && framesBegun++ % SampleEvery == 0;
    if (!timing)
        return;
    for (Frame& frame : frames)
        if (frame.pending)
            collect(frame);
    // The oldest slot comes round again; a frame whose results never arrived is dropped rather
    // than waited for.
    current = (current + 1) % frames.size();
    frames[current].pending = false;
    frames[current].used = 0;
}

void PassTimer::begin(FramePass pass) {
    if (!timing)
        return;
    // Starting a pass closes the one still running, so spans never overlap.
    end();
    Frame& frame = frames[current];
    // Timers are created only when a slot needs more spans than it has held before.
    if (frame.used == frame.spans.size()) {
        std::unique_ptr<GpuTimer> timer(device.CreateGpuTimer());
        if (!timer) {
            // One failed creation turns timing off for good, and the current frame is never marked
            // pending.
            timersWork = timing = false;
            return;
        }
        frame.spans.push_back({pass, std::move(timer)});
    }
    Span& span = frame.spans[frame.used++];
    // A reused span still carries the pass of an earlier frame.
    span.pass = pass;
    span.timer->Begin();
    running = true;
}

void PassTimer::end() {
    if (!running)
        return;
    // begin has already advanced `used`, so the open span is the one before it.
    frames[current].spans[frames[current].used - 1].timer->End();
    running = false;
}

void PassTimer::endFrame() {
    if (!timing)
        return;
    end();
    // A frame without spans is not pending; collecting it would raise the frame count without
    // adding any time.
    frames[current].pending = frames[current].used > 0;
}

} // namespace KAZ
