// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KAZ::demo {

// Interleaved stereo samples (left, right) in -1 ... 1.
struct StereoBuffer {
    int sampleRate = 44100;
    std::vector<float> samples;

    size_t frames() const { return samples.size() / 2; }
    float seconds() const { return float(frames()) / float(sampleRate); }
};

// The demo's music: 48 bars at 120 beats a minute (96 seconds) and a short tail, in A minor.
// Bars 1-8 intro, 9-22 drums and bass, 23-31 breakdown, 32-34 build-up, 35-42 full, 43-48
// finale ending on a held chord. Rendering the same span twice gives the same samples.
class DemoSong {
public:
    static constexpr float kBeatsPerMinute = 120.0f;
    static constexpr int kBars = 48;

    // Seconds of the whole piece including the tail.
    static float length();
    // Renders [0, seconds) of the piece; seconds is clamped to the piece's length.
    static StereoBuffer render(int sampleRate, float seconds);
};

} // namespace KAZ::demo
