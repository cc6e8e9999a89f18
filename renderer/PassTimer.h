#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace KAZ {

class Device;
class GpuTimer;

// The parts of a shader-path frame that the renderer times.
enum class FramePass : int {
    ZFill,
    Light,
    VolumeLight,
    Emissive,
    Fog,
    Glow,
    Fade,
    Present,
};
constexpr int FramePassCount = 8;
// "z-fill", "light", "volumetric", "emissive", "fog", "glow", "fade", "present".
const char* framePassName(FramePass pass);

// Device time per pass, summed over the frames timed so far.
struct PassTimes {
    std::array<double, FramePassCount> milliseconds{};
    uint64_t frames = 0;
    // Mean milliseconds per frame of one pass (0 before any frame is timed).
    double mean(FramePass pass) const {
        return frames ? milliseconds[static_cast<int>(pass)] / static_cast<double>(frames) : 0.0;
    }
};

// Times the passes of every fourth frame with the device's GPU timers (on a software rasteriser
// the timers finish the work before them, which slows the frames they time). Results are
// collected a few frames later, when the device has them; a device without timers times
// nothing.
class PassTimer {
public:
    explicit PassTimer(Device& device);
    ~PassTimer();
    PassTimer(const PassTimer&) = delete;
    PassTimer& operator=(const PassTimer&) = delete;

    // Starts a frame: collects the results of earlier frames that have arrived and decides
    // whether this frame is timed.
    void beginFrame();
    // Times what the device does from here to the next begin, end or endFrame as `pass`.
    void begin(FramePass pass);
    void end();
    void endFrame();

    const PassTimes& times() const { return totals; }
    bool available() const { return timersWork; }
    // Whether the last frame begun is one of the timed ones.
    bool timingThisFrame() const { return timing; }
    static constexpr uint64_t SampleEvery = 4;

private:
    struct Span {
        FramePass pass;
        std::unique_ptr<GpuTimer> timer;
    };
    struct Frame {
        std::vector<Span> spans;
        size_t used = 0;
        bool pending = false;
    };
    // Adds the frame's results to the totals once all of them have arrived.
    bool collect(Frame& frame);

    Device& device;
    std::array<Frame, 4> frames;
    size_t current = 0;
    bool running = false;
    bool timing = false;
    bool timersWork = true;
    uint64_t framesBegun = 0;
    PassTimes totals;
};

} // namespace KAZ
