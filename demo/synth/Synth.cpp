// Copyright the project authors, licensed as the rest of this repository.
#include "demo/synth/Synth.h"

#include <algorithm>
#include <cmath>

namespace KAZ::demo {

namespace {

// Renders the song offline as floating-point samples. The render loop walks the bars, tells from
// the bar number which section is playing, and calls instrument functions that compute a note
// sample by sample and add it to the mixer's dry and reverb-send buffers. After the last bar the
// send passes through the reverb onto the dry buffer, which is then limited into the output. The
// noise instruments share one generator, so the order of their calls is part of the result.
constexpr float kPi = 3.14159265358979f;
constexpr float kBeat = 60.0f / DemoSong::kBeatsPerMinute;
constexpr float kBar = 4.0f * kBeat;
constexpr float kTail = 3.0f;

// Note 69 is 440 Hz and twelve steps double it: 57 gives 220 Hz, 81 gives 880 Hz.
float midiToHz(float note) {
    return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f);
}

// Deterministic white noise.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    float next() {
        // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus.
        state_ = state_ * 1664525u + 1013904223u;
        // Drops the low 8 bits, the least random ones of such a generator. The remaining 24 fit a
        // float exactly and map to -1 up to just below 1.
        return float(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    uint32_t state_;
};

// Chamberlin state-variable filter, low-pass output.
class LowPass {
public:
    // Carries state from sample to sample, so a voice needs its own filter and must feed it in
    // order. `resonance` acts as damping: a smaller value rings more.
    float process(float in, float cutoff, float resonance, float rate) {
        // Capping the cutoff at a fifth of the sample rate holds f below 1.18, because this filter
        // becomes unstable when f grows too large.
        const float f = 2.0f * std::sin(kPi * std::min(cutoff, rate * 0.2f) / rate);
        low_ += f * band_;
        const float high = in - low_ - resonance * band_;
        band_ += f * high;
        return low_;
    }

private:
    float low_ = 0.0f, band_ = 0.0f;
};

// Phase counts cycles, not radians, and may grow without wrapping.
float saw(float phase) {
    return 2.0f * (phase - std::floor(phase)) - 1.0f;
}

// The mix: a dry bus and a send into a small reverb, both stereo.
class Mixer {
public:
    Mixer(int rate, size_t frames) : rate(rate), dry(frames * 2, 0.0f), wet(frames * 2, 0.0f) {}

    size_t frames() const { return dry.size() / 2; }
    // Negative times become frame 0, as converting a negative float to size_t is undefined.
    size_t frameAt(float seconds) const { return size_t(std::max(0.0f, seconds) * float(rate)); }
    void add(size_t frame, float value, float pan, float send) {
        // Voices may run past the end of the mix; their surplus samples are dropped here, so the
        // instruments need no length check.
        if (frame >= frames())
            return;
        // Equal-power panning: the squares of both gains add up to 1. Pan 0 gives 0.707 on each
        // side and -1 gives the left side alone. Outside -1 to 1 a root would turn negative.
        const float left = std::sqrt(0.5f * (1.0f - pan)), right = std::sqrt(0.5f * (1.0f + pan));
        dry[2 * frame] += value * left;
        dry[2 * frame + 1] += value * right;
        wet[2 * frame] += value * left * send;
        wet[2 * frame + 1] += value * right * send;
    }

    int rate;
    std::vector<float> dry, wet;
};

// Chords of the progression, one per two bars: A minor, F, C, G.
struct Chord {
    // The bass plays the root; pad and arpeggio take the three notes. All are MIDI numbers.
    int root;
    int notes[3];
};
const Chord kChords[4] = {
    {45, {57, 60, 64}}, {41, {57, 60, 65}}, {48, {55, 60, 64}}, {43, {55, 59, 62}}};
const Chord& chordAt(int bar) {
    // Bars 0 and 1 give the first chord, 2 and 3 the second, and bar 8 starts over.
    return kChords[(bar / 2) % 4];
}

void kick(Mixer& m, float start, float level) {
    const size_t first = m.frameAt(start);
    float phase = 0.0f;
    const size_t length = size_t(0.45f * float(m.rate));
    for (size_t i = 0; i < length; ++i) {
        const float t = float(i) / float(m.rate);
        const float hz = 45.0f + 110.0f * std::exp(-t * 30.0f);
        // The phase is summed step by step because the pitch falls, from 155 Hz towards 45 Hz;
        // multiplying the current pitch by t would give a wrong sweep.
        phase += hz / float(m.rate);
        const float body = std::sin(2.0f * kPi * phase) * std::exp(-t * 7.0f);
        // A ramp from 0.5 to 0 over the first 4 ms gives the drum its sharp start.
        const float click = (t < 0.004f) ? (1.0f - t / 0.004f) * 0.5f : 0.0f;
        m.add(first + i, (body + click) * level, 0.0f, 0.05f);
    }
}

void snare(Mixer& m, float start, float level, Noise& noise) {
    const size_t first = m.frameAt(start);
    const size_t length = size_t(0.3f * float(m.rate));
    float previous = 0.0f, phase = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        const float t = float(i) / float(m.rate);
        const float n = noise.next();
        const float bright = n - previous; // a first difference tilts the noise up
        previous = n;
        phase += 185.0f / float(m.rate);
        // The 185 Hz tone dies away about twice as fast as the noise, leaving the rattle at the
        // end.
        const float tone = std::sin(2.0f * kPi * phase) * std::exp(-t * 35.0f);
        const float value = (bright * 0.6f * std::exp(-t * 16.0f) + tone * 0.5f) * level;
        m.add(first + i, value, 0.1f, 0.35f);
    }
}

void hat(Mixer& m, float start, float level, float decay, float pan, Noise& noise) {
    const size_t first = m.frameAt(start);
    // After six decay times the sound is down to 0.25 percent. A decay of 0.025 gives 0.15 s; 0.09
    // would give 0.54 s and is cut to 0.5 s.
    const size_t length = size_t(std::min(0.5f, decay * 6.0f) * float(m.rate));
    float a = 0.0f, b = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        const float t = float(i) / float(m.rate);
        const float n = noise.next();
        const float high = n - 2.0f * a + b; // second difference: only the hiss is left
        b = a;
        a = n;
        m.add(first + i, high * 0.25f * level * std::exp(-t / decay), pan, 0.15f);
    }
}

void bass(Mixer& m, float start, float duration, int note, float level) {
    const size_t first = m.frameAt(start);
    // The extra 0.05 s leaves room for the gate's fade below.
    const size_t length = size_t((duration + 0.05f) * float(m.rate));
    const float hz = midiToHz(float(note));
    LowPass filter;
    float p1 = 0.0f, p2 = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        const float t = float(i) / float(m.rate);
        p1 += hz / float(m.rate);
        // The second saw runs 0.6 percent sharp, so the two drift in and out of step and thicken
        // the note.
        p2 += hz * 1.006f / float(m.rate);
        const float raw = 0.5f * (saw(p1) + saw(p2));
        // Falls from 1580 Hz towards 180 Hz, so the note starts bright and quickly turns dull.
        const float cutoff = 180.0f + 1400.0f * std::exp(-t * 14.0f);
        const float gate = t < duration ? 1.0f : std::max(0.0f, 1.0f - (t - duration) / 0.05f);
        // A 4 ms fade-in prevents a click at the start of the note.
        const float attack = std::min(1.0f, t / 0.004f);
        m.add(first + i, filter.process(raw, cutoff, 0.6f, float(m.rate)) * gate * attack * level,
              0.0f, 0.05f);
    }
}

void pad(Mixer& m, float start, float duration, const int* notes, int count, float level,
         float brightness) {
    const size_t first = m.frameAt(start);
    const float release = 1.2f, attack = 0.6f;
    // The release lies beyond `duration`, so a chord fades out beneath the next one.
    const size_t length = size_t((duration + release) * float(m.rate));
    for (int n = 0; n < count; ++n) {
        const float hz = midiToHz(float(notes[n]));
        const float detune[3] = {0.994f, 1.0f, 1.007f};
        // Unequal starting phases keep the three detuned saws from peaking together at the start.
        float phase[3] = {0.13f * float(n), 0.47f, 0.71f};
        LowPass filter;
        // Spreads the notes evenly around the centre: three notes get -0.5, 0 and 0.5, four reach
        // from -0.75 to 0.75.
        const float pan = (float(n) - float(count - 1) * 0.5f) * 0.5f;
        for (size_t i = 0; i < length; ++i) {
            const float t = float(i) / float(m.rate);
            float raw = 0.0f;
            for (int k = 0; k < 3; ++k) {
                phase[k] += hz * detune[k] / float(m.rate);
                raw += saw(phase[k]);
            }
            const float env =
                std::min(1.0f, t / attack) *
                (t < duration ? 1.0f : std::max(0.0f, 1.0f - (t - duration) / release));
            // Brightness sets the base cutoff and a slow sine moves it by up to 30 percent either
            // way.
            const float cutoff =
                (500.0f + 2200.0f * brightness) * (1.0f + 0.3f * std::sin(t * 1.3f));
            m.add(first + i, filter.process(raw / 3.0f, cutoff, 0.9f, float(m.rate)) * env * level,
                  pan, 0.6f);
        }
    }
}

void pluck(Mixer& m, float start, int note, float level, float pan, float brightness) {
    const size_t first = m.frameAt(start);
    const size_t length = size_t(0.4f * float(m.rate));
    const float hz = midiToHz(float(note));
    float phase = 0.0f;
    LowPass filter;
    for (size_t i = 0; i < length; ++i) {
        const float t = float(i) / float(m.rate);
        phase += hz / float(m.rate);
        // High for 30 percent of the cycle, which sounds thinner than an even square wave.
        const float pulse = (phase - std::floor(phase)) < 0.3f ? 1.0f : -1.0f;
        // The filter closes faster than the note fades, which makes the plucked attack.
        const float cutoff = 400.0f + 5000.0f * brightness * std::exp(-t * 18.0f);
        const float env = std::exp(-t * 9.0f) * std::min(1.0f, t / 0.002f);
        m.add(first + i, filter.process(pulse, cutoff, 0.5f, float(m.rate)) * env * level, pan,
              0.4f);
    }
}

void bell(Mixer& m, float start, float duration, int note, float level) {
    const size_t first = m.frameAt(start);
    const size_t length = size_t((duration + 1.0f) * float(m.rate));
    const float hz = midiToHz(float(note));
    float p1 = 0.0f, p2 = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        const float t = float(i) / float(m.rate);
        // Vibrato of 0.4 percent at 5.5 Hz that grows over the first half second, so the note
        // starts steady.
        const float vibrato =
            1.0f + 0.004f * std::sin(2.0f * kPi * 5.5f * t) * std::min(1.0f, t * 2.0f);
        p1 += hz * vibrato / float(m.rate);
        p2 += hz * 2.0f * vibrato / float(m.rate);
        // Phase modulation by a sine an octave up. Its depth falls from 1.8 towards 0.3, so the
        // strike is rich in overtones and the rest nearly pure.
        const float modulator = std::sin(2.0f * kPi * p2) * (1.5f * std::exp(-t * 4.0f) + 0.3f);
        const float value = std::sin(2.0f * kPi * p1 + modulator);
        // The two halves meet at the same level when t equals duration, so the faster release
        // starts without a jump.
        const float env =
            std::min(1.0f, t / 0.01f) *
            (t < duration ? std::exp(-t * 0.8f)
                          : std::exp(-duration * 0.8f) * std::exp(-(t - duration) * 5.0f));
        m.add(first + i, value * env * level, -0.15f, 0.5f);
    }
}

// A riser: noise through a filter sweeping upward over `duration`.
void riser(Mixer& m, float start, float duration, float level, Noise& noise) {
    const size_t first = m.frameAt(start);
    const size_t length = size_t(duration * float(m.rate));
    LowPass filter;
    for (size_t i = 0; i < length; ++i) {
        const float u = float(i) / float(length);
        const float value =
            filter.process(noise.next(), 300.0f + 7000.0f * u * u, 0.5f, float(m.rate));
        // Loudness grows with the square of u while the pan swings left and right about three
        // times.
        m.add(first + i, value * u * u * level, std::sin(u * 20.0f) * 0.5f, 0.6f);
    }
}

// Schroeder's reverberator: four parallel combs and two all-passes per channel.
void reverb(const std::vector<float>& in, std::vector<float>& out, int rate) {
    // Delays in samples at 44100 Hz. The right channel's are 23 longer throughout, which makes the
    // two tails differ and sound wide.
    const int combLengths[2][4] = {{1116, 1188, 1277, 1356}, {1139, 1211, 1300, 1379}};
    const int allPassLengths[2][2] = {{556, 441}, {579, 464}};
    // Scales the delays to keep their duration at other rates. The rate must leave each length at
    // least 1, since positions wrap by modulo of the length.
    const float scale = float(rate) / 44100.0f;
    const size_t frames = in.size() / 2;
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<std::vector<float>> combs(4), passes(2);
        std::vector<size_t> combPos(4, 0), passPos(2, 0);
        std::vector<float> damp(4, 0.0f);
        for (int k = 0; k < 4; ++k)
            combs[size_t(k)].assign(size_t(float(combLengths[channel][k]) * scale), 0.0f);
        for (int k = 0; k < 2; ++k)
            passes[size_t(k)].assign(size_t(float(allPassLengths[channel][k]) * scale), 0.0f);
        for (size_t i = 0; i < frames; ++i) {
            // Lowers the input because four combs are added together.
            const float x = in[2 * i + size_t(channel)] * 0.2f;
            float sum = 0.0f;
            for (size_t k = 0; k < 4; ++k) {
                // The slot about to be overwritten holds the value from one full delay ago, so it
                // is read before the new one is stored.
                float& cell = combs[k][combPos[k]];
                // A one-pole low-pass inside the feedback, so high frequencies fade sooner, as in
                // a real room.
                damp[k] = cell * 0.6f + damp[k] * 0.4f;
                sum += cell;
                // The feedback factor must stay below 1 or the tail would never die away.
                cell = x + damp[k] * 0.84f;
                combPos[k] = (combPos[k] + 1) % combs[k].size();
            }
            for (size_t k = 0; k < 2; ++k) {
                float& cell = passes[k][passPos[k]];
                // The all-pass spreads echoes in time while barely colouring the sound; its output
                // becomes the input of the next one.
                const float y = cell - sum;
                cell = sum + cell * 0.5f;
                sum = y;
                passPos[k] = (passPos[k] + 1) % passes[k].size();
            }
            // Adds to what is already there, so the caller can pass the dry mix as the output.
            out[2 * i + size_t(channel)] += sum;
        }
    }
}

// The lead melody of the breakdown and the last section: (bar, beat, length in beats, note).
struct MelodyNote {
    // Bar within the melody, counted from 0, not a bar of the song.
    int bar;
    float beat, beats;
    int note;
};
// The notes of each bar fill its four beats exactly, so the line has no rests.
const MelodyNote kMelody[] = {
    {0, 0, 3, 76}, {0, 3, 1, 74}, {1, 0, 2, 72}, {1, 2, 2, 71}, {2, 0, 3, 69},
    {2, 3, 1, 72}, {3, 0, 4, 77}, {4, 0, 3, 76}, {4, 3, 1, 79}, {5, 0, 2, 76},
    {5, 2, 2, 72}, {6, 0, 3, 74}, {6, 3, 1, 71}, {7, 0, 4, 74},
};

} // namespace

// The tail after the last bar gives releases and reverb time to fade.
float DemoSong::length() {
    return float(kBars) * kBar + kTail;
}

StereoBuffer DemoSong::render(int sampleRate, float seconds) {
    // A shorter length renders just the beginning; notes running over its end are cut off.
    seconds = std::clamp(seconds, 0.0f, length());
    Mixer mix(sampleRate, size_t(seconds * float(sampleRate)));
    // Created anew with a fixed seed for each render, so equal arguments repeat the same noise.
    // Adding or moving a noise-based call changes the noise of those after it.
    Noise noise(0x5eed);

    for (int bar = 0; bar < kBars; ++bar) {
        const float t0 = float(bar) * kBar;
        if (t0 >= seconds)
            break;
        const Chord& chord = chordAt(bar);
        // The intro covers bars 0 to 7, the breakdown 22 to 30 and the build 31 to 33; drums
        // therefore play in 8 to 21 and 34 to 45.
        const bool intro = bar < 8, breakdown = bar >= 22 && bar < 31,
                   build = bar >= 31 && bar < 34;
        const bool ending = bar >= 46;
        const bool drums = !intro && !breakdown && !build && !ending;

        // Pad: one chord every two bars; the last one held to the end.
        if (bar % 2 == 0 && !ending) {
            // Pads enter on even bars, so the intro climbs from 0.05 at bar 0 to 0.125 at bar 6.
            const float level = intro ? 0.05f + 0.1f * float(bar) / 8.0f : 0.13f;
            const float brightness = intro ? float(bar) / 10.0f : (breakdown ? 0.35f : 0.55f);
            pad(mix, t0, 2.0f * kBar, chord.notes, 3, level, brightness);
        }
        // From here on the other parts are silent, so this chord and its low bass note ring out
        // alone apart from one kick.
        if (bar == 46) {
            const int last[4] = {57, 60, 64, 69};
            pad(mix, t0, 2.0f * kBar, last, 4, 0.16f, 0.4f);
            bass(mix, t0, 2.0f * kBar, 33, 0.3f);
        }
        // Arpeggio in sixteenths over the chord, rising through two octaves.
        if (bar >= 4 && !ending) {
            const int pattern[8] = {0, 1, 2, 3, 4, 5, 4, 2};
            for (int s = 0; s < 16; ++s) {
                const int step = pattern[s % 8];
                // step % 3 picks the chord note and step / 3 the octave: step 5 over 57, 60, 64
                // gives 64 + 12 = 76.
                const int note = chord.notes[step % 3] + 12 * (step / 3);
                const float brightness =
                    breakdown ? 0.3f : (intro ? 0.2f + 0.1f * float(bar - 4) : 0.6f);
                // Accents the first sixteenth of each beat.
                const float level = (s % 4 == 0 ? 0.12f : 0.08f) * (intro ? 0.7f : 1.0f);
                pluck(mix, t0 + float(s) * kBeat * 0.25f, note, level, (s % 2) ? 0.4f : -0.4f,
                      brightness);
                // A dotted-eighth echo, quieter, on the other side.
                pluck(mix, t0 + float(s) * kBeat * 0.25f + 0.75f * kBeat, note, level * 0.35f,
                      (s % 2) ? -0.5f : 0.5f, brightness * 0.6f);
            }
        }
        // The hats enter two bars before the other drums and lead into them.
        if (drums || (bar >= 6 && intro)) {
            for (int s = 0; s < 16; ++s) {
                // The open hat falls halfway between the beats, on sixteenths 2, 6, 10 and 14.
                const bool open = (s % 4) == 2;
                const float level = intro ? 0.5f : ((s % 2) ? 0.6f : 0.9f);
                hat(mix, t0 + float(s) * kBeat * 0.25f, level, open ? 0.09f : 0.025f,
                    (s % 2) ? 0.3f : -0.2f, noise);
            }
        }
        if (drums) {
            for (int b = 0; b < 4; ++b)
                kick(mix, t0 + float(b) * kBeat, 0.9f);
            // The snare joins four bars after the kick and plays on the second and fourth beats.
            if (bar >= 12) {
                snare(mix, t0 + kBeat, 0.55f, noise);
                snare(mix, t0 + 3.0f * kBeat, 0.55f, noise);
            }
            // Bass: root on the off-beat eighths, an octave jump at the end of the bar.
            for (int e = 0; e < 8; ++e) {
                // Leaves eighths 0, 1, 3, 5 and 7, so beyond the first beat the bass avoids the
                // kick.
                if (e % 2 == 0 && e != 0)
                    continue;
                const int note = chord.root + (e == 7 ? 12 : 0);
                bass(mix, t0 + float(e) * kBeat * 0.5f, kBeat * 0.45f, note, 0.35f);
            }
        }
        if (build) {
            // The snare roll doubles its rate every bar.
            const int hits = 4 << (bar - 31);
            for (int h = 0; h < hits; ++h)
                snare(mix, t0 + kBar * float(h) / float(hits),
                      0.2f + 0.35f * float(h) / float(hits) + 0.1f * float(bar - 31), noise);
            // Started once but three bars long, so it spans the whole build and peaks where the
            // drums return.
            if (bar == 31)
                riser(mix, t0, 3.0f * kBar, 0.35f, noise);
        }
        if (breakdown || (bar >= 34 && bar < 42)) {
            // Eight bars of melody; the breakdown's ninth bar rests instead of starting it again.
            const int melodyBar = bar - (breakdown ? 22 : 34);
            for (const MelodyNote& n : kMelody) {
                if (melodyBar < 8 && melodyBar == n.bar)
                    bell(mix, t0 + n.beat * kBeat, n.beats * kBeat, n.note,
                         breakdown ? 0.16f : 0.12f);
            }
        }
    }
    // The last kick lands with the final chord.
    if (float(46) * kBar < seconds)
        kick(mix, 46.0f * kBar, 1.0f);

    // Runs after all notes are in, since the reverb needs the complete send, and before the
    // limiter, which must see the full sum.
    reverb(mix.wet, mix.dry, sampleRate);
    StereoBuffer out;
    out.sampleRate = sampleRate;
    out.samples.resize(mix.dry.size());
    // tanh bends loud sums smoothly instead of clipping them and keeps the output within -1 and 1;
    // a mix value of 1 becomes about 0.72.
    for (size_t i = 0; i < mix.dry.size(); ++i)
        out.samples[i] = std::tanh(mix.dry[i] * 0.9f);
    return out;
}

} // namespace KAZ::demo
