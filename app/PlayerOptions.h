#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace KAZ {

// A command-line option or value the player cannot use; what() is one line naming it.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SwapSync : uint8_t {
    Default,  // what the device sets (no waiting)
    Off,      // never wait for the vertical blank
    On,       // wait for every vertical blank
    Adaptive, // wait unless the frame is late (falls back to On when the driver refuses)
};

// Named sets of the settings tables' quality levels, as a demo's set-up dialog offers them.
enum class Quality : uint8_t {
    Low,    // quarter-size bilinear textures, diffuse light only (at most 5 lights per object),
            // no glow, no volumetric light
    Medium, // the levels the demo was made with: half-size trilinear textures, specular light
            // from every light, glow, volumetric light
    High,   // full-size anisotropic textures, glow targets at half instead of quarter size
};

// The settings-table levels of a quality.
struct QualityLevels {
    int32_t texture = 1;
    int32_t lighting = 2;
    int32_t glow = 1;
    int32_t volumeLight = 1;
};

QualityLevels qualityLevels(Quality quality);
// "low", "medium" or "high".
const char* qualityName(Quality quality);

enum class FrameClock : uint8_t {
    Counter, // frame times from the performance counter
    Music,   // frame times from the music's playback position (the counter when there is none)
};

// How kazdemo was asked to play. The defaults are the plain player: fullscreen at 800 x 600,
// frame times from the performance counter, from the start to the end of the demo once.
struct PlayerOptions {
    // Folder to change to before playing; empty stays in the current folder.
    std::string folder;
    bool help = false;

    bool windowed = false;
    // Back-buffer size (the glow targets, aspect and light scissor follow it).
    uint32_t width = 800;
    uint32_t height = 600;
    SwapSync swapSync = SwapSync::Default;

    // Empty plays live; a path ending in '/' writes numbered PNG files there, any other path is
    // a video file written by ffmpeg.
    std::string capture;
    uint32_t fps = 60;
    // Frames firstFrame .. endFrame-1 of a capture (frame k shows demo time k / fps).
    uint64_t firstFrame = 0;
    uint64_t endFrame = UINT64_MAX;
    bool framesGiven = false;

    // Seconds of the demo skipped (without drawing) before the first frame.
    double start = 0.0;
    bool loop = false;
    bool stats = false;
    FrameClock clock = FrameClock::Counter;
    // Reload the demo when a file of the asset folder or the shader set changes.
    bool watch = false;
    // A model or scene file to preview instead of a demo folder.
    std::string view;
    // With --view: "file" or "studio" forces the model's own lights or the studio rig; empty
    // chooses (the rig when the file's lights leave the model mostly unlit).
    std::string viewLights;
    // With --view: the name of the file's camera to show it through, or "frame" for the
    // camera framing it; empty chooses (the first camera unless it sees little of the model).
    std::string viewCamera;

    // Run time allowed to the demo script (the engine's loading not counted).
    double scriptSeconds = 10.0;
    // With a capture: at most this many seconds of the demo from the first frame; 0 for
    // the whole demo. A capture of a demo that cannot end needs it (or --frames).
    double duration = 0.0;
    // The ffmpeg program for a video capture, found on PATH before kazdemo changes folder.
    std::string encoder;
    Quality quality = Quality::Medium;
    // The fixed-function path (no shaders) instead of the shader path.
    bool fixedFunction = false;
    // Runs the script and prints the demo's length and music file instead of playing it.
    bool info = false;
    // Says which video output a live run would use and whether a window opens, and ends.
    bool checkDisplay = false;
    // --sync: plays live against the sync-tracker editor at syncHost:syncPort.
    bool sync = false;
    std::string syncHost = "127.0.0.1";
    uint16_t syncPort = 1338;

    bool capturing() const { return !capture.empty(); }
    bool captureToFolder() const { return capturing() && capture.back() == '/'; }
};

// Reads the arguments after the program name. Throws OptionError for an unknown option, a
// missing or bad value, or options that do not go together.
PlayerOptions parsePlayerOptions(const std::vector<std::string>& arguments);

// The --help text: usage and every option, one per line.
const char* playerUsage();

} // namespace KAZ
