#pragma once

#include "renderer/PassTimer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ {

// GPU time of one renderer pass per frame.
struct PassTime {
    std::string pass;
    double milliseconds = 0.0;
};

// The mean time per frame of each pass over the frames timed since `previous` (the renderer's
// totals at the last call), in the renderer's pass order; `previous` becomes `now`. Empty when
// no frame was timed since; totals that went back (a reloaded renderer) start afresh.
std::vector<PassTime> recentPassTimes(const PassTimes& now, PassTimes& previous);

// What the player's status display shows.
struct PlayerStatus {
    double demoTime = 0.0;
    double demoLength = 0.0;
    bool paused = false;
    // -1 when no scene is current (an empty or finished demo).
    int32_t sceneIndex = -1;
    int32_t sceneCount = 0;
    std::string sceneFile;
    std::string camera;
    double framesPerSecond = 0.0;
    double frameMilliseconds = 0.0;
    double drawsPerFrame = 0.0;
    // Empty while the renderer measures none.
    std::vector<PassTime> passTimes;
    // The sync tracks' row, connection and number of tracks; empty for a demo without them.
    std::string syncLine;
    // Which way the renderer draws each effect with the shader set in use (empty: not shown).
    std::string shaderPaths;
};

// The status display's lines: time, scene, camera, speed, draws and the pass times.
std::string statusText(const PlayerStatus& status);
// The keys of the live player, one per line.
const char* keysText();

// Frames per second, frame time and draws per frame over the last half second of frames, so
// the numbers stay readable while they change.
class FrameRateMeter {
public:
    // Adds a frame that took `seconds` from the previous one and made `draws` draw calls.
    void addFrame(double seconds, uint64_t draws);
    double framesPerSecond() const { return rate_; }
    double frameMilliseconds() const { return milliseconds_; }
    double drawsPerFrame() const { return draws_; }

private:
    double seconds_ = 0.0;
    uint32_t frames_ = 0;
    uint64_t drawSum_ = 0;
    double rate_ = 0.0;
    double milliseconds_ = 0.0;
    double draws_ = 0.0;
};

} // namespace KAZ
