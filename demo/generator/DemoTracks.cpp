// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/DemoTracks.h"

#include "sync/SyncTrackFile.h"

namespace KAZ::demo {

namespace {

constexpr int32_t kRowsPerSecond = 16;
constexpr int32_t kBeat = 8;
constexpr int32_t kBar = 4 * kBeat;

using I = SyncInterpolation;

int32_t rowAt(double seconds) {
    return static_cast<int32_t>(seconds * kRowsPerSecond);
}

// On every beat from `from` to `to` seconds: `peak` on the beat, falling `how` to `rest` over
// `fall` rows and held there until the next beat.
void kicks(SyncTrack& track, double from, double to, float peak, float rest, int32_t fall, I how) {
    for (int32_t row = rowAt(from); row < rowAt(to); row += kBeat) {
        track.setKey({row, peak, how});
        track.setKey({row + fall, rest, I::Step});
    }
}

} // namespace

AssetFiles demoSyncTracks() {
    SyncTrackSet tracks;

    // Shot 1, the corridor (0-16 s): the volumetric light comes up over 4 s, then flares on
    // the first beat of every bar.
    SyncTrack& corridor = tracks.track("corridor:volume");
    corridor.setKey({0, 0.0f, I::Linear});
    for (int32_t row = rowAt(4); row < rowAt(16); row += kBar) {
        corridor.setKey({row, 0.45f, I::Linear});
        corridor.setKey({row + kBeat, 0.32f, I::Linear});
        corridor.setKey({row + kBar - 1, 0.4f, I::Step});
    }

    // Shots 2 and 7, the hall (16-36 s, 84-96 s): the volumetric light pulses on the beat.
    SyncTrack& pulse = tracks.track("hall:volume pulse");
    kicks(pulse, 16, 36, 0.3f, 0.2f, 5, I::Linear);
    kicks(pulse, 84, 96, 0.45f, 0.3f, 5, I::Linear);

    // Shots 3 and 4, the knot and the gallery (36-62 s): a glow kick on the beat.
    SyncTrack& glow = tracks.track("glow:kick");
    kicks(glow, 36, 44, 1.45f, 1.2f, 3, I::Smooth);
    kicks(glow, 44, 62, 1.3f, 1.0f, 3, I::Smooth);

    // Shot 6, the tunnel (68-84 s): the fog breathes in and out with each bar around the
    // distance the script's keys close in on (1400 to 900 to 600).
    SyncTrack& fog = tracks.track("tunnel:fog breath");
    for (int32_t row = rowAt(68); row <= rowAt(84); row += kBar / 2) {
        const double t = double(row) / kRowsPerSecond;
        const double base =
            t < 76 ? 1400 + (900 - 1400) * (t - 68) / 8 : 900 + (600 - 900) * (t - 76) / 8;
        const bool in = (row - rowAt(68)) % kBar == 0;
        fog.setKey({row, static_cast<float>(base * (in ? 0.7 : 1.25)), I::Smooth});
    }

    AssetFiles files;
    for (size_t i = 0; i < tracks.size(); ++i)
        files[syncTrackFileName(tracks.at(i).name())] = serialiseSyncTrack(tracks.at(i).keys());
    return files;
}

} // namespace KAZ::demo
