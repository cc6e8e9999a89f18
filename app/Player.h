#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DemoTimeline.h"
#include "app/FrameTimes.h"
#include "app/PlayerOptions.h"
#include "app/StatusOverlay.h"
#include "core/EngineSettings.h"
#include "renderer/SceneRenderer.h"
#include "sync/SyncTrack.h"

namespace KAZ {

namespace platform {
class Network;
}

class Device;
class DemoScript;
class Exception;

// The demo player: start-up, the frame loop until the timeline has played its last scene or
// the user quits, shutdown, and the one handler that reports engine errors in the console.
// Uses the render module registered as "d3d9", the process-wide window system and the sound
// system's library, so tests can put recording ones in their place.
class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays the demo described by the asset folder's script. Returns 0 after a normal end and
    // 1 after an engine error was reported.
    int run();

    // The script, the music and (through the renderer) every scene file are read from here.
    std::string assetFolder = "assets/";
    std::string scriptName = "demo.lua";
    // Window, size, capture, start time, loop and statistics; the defaults play the demo as
    // it always played.
    PlayerOptions options;
    // Called after each drawn frame with the number of frames drawn so far.
    std::function<void(uint64_t)> frameDrawn;

    // The demo playing now. Exists from construction, so its renderer's shader folder can be
    // set before run; --watch replaces it with one loaded afresh.
    SceneRenderer& renderer() { return demo->renderer; }
    DemoTimeline& timeline() { return demo->timeline; }
    // Empty until the script calls SetMusic; the last call wins.
    const std::string& musicName() const { return demo->musicName; }
    Device* device = nullptr;
    uint64_t framesDrawn = 0;
    bool quitRequested = false;
    // With options.stats: the time each drawn frame took to render (presenting included) and
    // the draw calls it made.
    FrameTimes frameTimes;
    // The frames whose passes the renderer timed (they wait for each pass on a software
    // rasteriser): kept apart, and reported only when no other frame was drawn.
    FrameTimes passTimedFrameTimes;

    // Seconds from the player's construction to the end of its first frame (negative before
    // that frame), for --stats: loading, shader translation and the driver's first compiles.
    double firstFrameSeconds = -1.0;

    // The --stats report of the frames drawn so far.
    std::string statsReport() const;

    // A capture that draws every frame at its fixed step but reads nothing back and writes
    // nothing: the capture benchmark's baseline.
    bool captureDrawOnly = false;
    // With --watch: seconds between two looks at the demo's files.
    double watchInterval = 0.25;
    // Reloads done and reloads that failed (the last good demo played on), with --watch.
    uint32_t reloads = 0;
    uint32_t failedReloads = 0;
    // With --watch: true while the player waits for a change of the demo's files, after the
    // demo ended or when it did not load.
    bool waitingForChange = false;

    // The tracks the script binds: read from the asset folder's track files at every load
    // (those the editor filled excepted), edited by the editor with --sync. Outlives reloads.
    SyncTrackSet syncTracks;
    // The network --sync connects through (null: the system's).
    platform::Network* network = nullptr;

    // The live player's keys: demo time stopped, the status display and the list of keys on
    // screen, the folder F12 writes pictures into (empty: the current folder) and the
    // pictures written so far.
    bool paused = false;
    bool statusShown = false;
    bool keysShown = false;
    std::string screenshotFolder;
    std::vector<std::string> screenshots;

private:
    const std::chrono::steady_clock::time_point constructed = std::chrono::steady_clock::now();

    // Everything the demo's files describe: the renderer with its scene and texture caches and
    // its shader set, the timeline the script built and the music it named.
    struct LoadedDemo {
        LoadedDemo();
        ~LoadedDemo();
        // Declared before the timeline: the fade quad leaves the renderer's batch when the
        // timeline goes; the script's interpreter goes first.
        SceneRenderer renderer;
        DemoTimeline timeline;
        std::string musicName;
        std::unique_ptr<DemoScript> script;
    };

    // Initialises `loaded`'s renderer on the device with the start-up camera and effect values
    // and runs the script. Returns false when a script error stopped the script (the demo then
    // has what the script built until then); engine errors propagate.
    bool load(LoadedDemo& loaded);
    // Loads the demo for a use that stands for all of it (a capture, --info), where a script
    // error is an engine error saying what is `lost`; false when a quit came while it ran.
    bool loadWholeDemo(const char* lost);
    // --watch: loads the demo again beside the playing one and, when that succeeds, swaps it
    // in at demo time `at`. A failure is reported and the playing demo stays.
    bool reload(double at);
    void startAndPlay();
    // --info: runs the script and prints the demo's length and music file on standard output.
    void printInfo();
    // Moves the timeline and the renderer's clock `seconds` forward from the start, without
    // drawing; stops early when the timeline ends.
    static void skip(LoadedDemo& loaded, double seconds);
    void drawFrame(float dt);
    uint64_t drawCalls() const;
    // F12: writes the picture on screen (the back buffer) as a PNG file named after the demo
    // time into screenshotFolder and says its name; a failure is reported and play goes on.
    void writeScreenshot();
    void handleError(const Exception& error);
    void closeDeviceAndSound();
    // An engine error on one line: what went wrong and, when there is one, the detail.
    static std::string oneLine(const Exception& error);
    static double secondsSince(std::chrono::steady_clock::time_point start);

    // The two ways of playing the loaded demo.
    friend class LiveLoop;
    friend class CaptureRun;

    std::unique_ptr<LoadedDemo> demo;
    EngineSettings settings;
};

// The settings block a run uses: the entry point's defaults, then the settings-table levels
// of the chosen quality; --fixed-function turns the shader path off.
EngineSettings playerSettings(const PlayerOptions& options);
// One line for --stats: the quality, the render path and the levels in force.
std::string qualityReport(const PlayerOptions& options);

} // namespace KAZ
