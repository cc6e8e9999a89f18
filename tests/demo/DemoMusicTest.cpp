// Copyright the project authors, licensed as the rest of this repository.
#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>

#include "core/Exception.h"
#include "demo/synth/OggVorbis.h"
#include "demo/synth/Synth.h"

namespace KAZ::demo {
namespace {

float rms(const StereoBuffer& audio, float from, float to) {
    const size_t a = size_t(from * float(audio.sampleRate)) * 2;
    const size_t b = std::min(audio.samples.size(), size_t(to * float(audio.sampleRate)) * 2);
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(audio.samples[i]) * audio.samples[i];
    return float(std::sqrt(sum / double(std::max<size_t>(1, b - a))));
}

// Every bar of the piece is heard (no silent gaps from a sequencing slip), nothing clips, and
// the last chord dies away in the tail.
TEST(DemoMusicTest, EveryBarIsAudibleAndNothingClips) {
    const StereoBuffer audio = DemoSong::render(22050, DemoSong::length());
    EXPECT_NEAR(audio.seconds(), DemoSong::length(), 0.01f);
    EXPECT_GE(DemoSong::length(), 96.0f);
    float peak = 0;
    for (float s : audio.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.3f);
    for (int bar = 0; bar < DemoSong::kBars; ++bar)
        EXPECT_GT(rms(audio, float(bar) * 2.0f, float(bar + 1) * 2.0f), 0.01f) << "bar " << bar + 1;
    // Drums make the full sections louder than the breakdown.
    EXPECT_GT(rms(audio, 70, 80), 1.3f * rms(audio, 46, 56));
    EXPECT_LT(rms(audio, DemoSong::length() - 0.5f, DemoSong::length()), 0.3f * rms(audio, 92, 94));
}

TEST(DemoMusicTest, RenderingIsRepeatableAndAShortSpanIsTheStartOfTheWhole) {
    const StereoBuffer a = DemoSong::render(22050, 3.0f);
    const StereoBuffer b = DemoSong::render(22050, 3.0f);
    EXPECT_TRUE(a.samples == b.samples);
    EXPECT_EQ(a.frames(), size_t(3 * 22050));
    // The reverb and the notes ringing past the span's end are the only difference.
    const StereoBuffer longer = DemoSong::render(22050, 4.0f);
    for (size_t i = 0; i < 2 * 22050; ++i)
        ASSERT_NEAR(a.samples[i], longer.samples[i], 1e-6f) << i;
}

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
};

size_t readMemory(void* destination, size_t size, size_t count, void* source) {
    auto* r = static_cast<MemoryReader*>(source);
    const size_t n = std::min(size * count, r->bytes->size() - r->position);
    std::memcpy(destination, r->bytes->data() + r->position, n);
    r->position += n;
    return size ? n / size : 0;
}

// The encoded stream decodes (as the player's sound library will) to the same length and,
// within the codec's loss, the same signal; equal samples give equal bytes.
TEST(DemoMusicTest, OggVorbisRoundTrip) {
    const StereoBuffer audio = DemoSong::render(44100, 5.0f);
    const std::vector<uint8_t> ogg = encodeOggVorbis(audio, 0.3f);
    EXPECT_TRUE(ogg == encodeOggVorbis(audio, 0.3f));
    ASSERT_GT(ogg.size(), 1000u);
    EXPECT_EQ(std::memcmp(ogg.data(), "OggS", 4), 0);

    MemoryReader reader{&ogg};
    OggVorbis_File file;
    ov_callbacks callbacks{readMemory, nullptr, nullptr, nullptr};
    ASSERT_EQ(ov_open_callbacks(&reader, &file, nullptr, 0, callbacks), 0);
    const vorbis_info* info = ov_info(&file, -1);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->rate, 44100);
    std::vector<float> decoded;
    for (;;) {
        float** pcm = nullptr;
        int section = 0;
        const long n = ov_read_float(&file, &pcm, 4096, &section);
        if (n <= 0)
            break;
        for (long i = 0; i < n; ++i) {
            decoded.push_back(pcm[0][i]);
            decoded.push_back(pcm[1][i]);
        }
    }
    ov_clear(&file);
    ASSERT_EQ(decoded.size(), audio.samples.size());
    double signal = 0, error = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        signal += double(audio.samples[i]) * audio.samples[i];
        error += double(decoded[i] - audio.samples[i]) * (decoded[i] - audio.samples[i]);
    }
    EXPECT_GT(10.0 * std::log10(signal / error), 10.0); // signal-to-noise ratio in dB
}

TEST(DemoMusicTest, UnsupportedSampleRateIsAnEngineError) {
    StereoBuffer audio;
    audio.sampleRate = 0;
    audio.samples.assign(200, 0.0f);
    EXPECT_THROW(encodeOggVorbis(audio, 0.3f), Exception);
}

} // namespace
} // namespace KAZ::demo
