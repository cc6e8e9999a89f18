/*
 * Turns the command line into a PlayerOptions, or throws OptionError at the first thing it cannot
 * accept. One pass over the arguments fills the options, with small readers checking the numbers
 * as they come. Checks of combinations wait until the pass is over, so they hold in whatever order
 * the options were given. Last, the start time and duration of a capture become a range of frames.
 * The quality levels, their names and the usage text also live here and have to agree with what
 * the parser accepts.
 */
#include "app/PlayerOptions.h"

#include "app/FrameTime.h"
#include "sync/SyncClient.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace KAZ {

namespace {

// Largest back-buffer side and frame rate accepted; beyond them the driver or the encoder
// would refuse anyway, with a less helpful message.
constexpr uint32_t kMaxSide = 16384;
// Both bounds are themselves allowed: 16 and 16384 pass, 15 and 16385 do not.
constexpr uint32_t kMinSide = 16;
// Upper end of --fps, itself allowed. The lower end is 1, since a capture's time step of 1/N has
// no meaning for 0.
constexpr uint32_t kMaxFps = 1000;

// A whole decimal number with nothing before or after it.
bool readUnsigned(const std::string& text, uint64_t& value) {
    // The empty test has to come first: front() needs at least one character.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    const char* end = text.data() + text.size();
    // from_chars skips no white space, and a number too large for 64 bits comes back as an error
    // instead of wrapping.
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Stopping before the end means something follows the digits: "60fps" reads as 60 but leaves
    // ptr at the f, so it is refused.
    return error == std::errc() && ptr == end;
}

// Reads one half of a WIDTHxHEIGHT text. The whole text is passed along only for the message, so a
// mistake in either half shows everything the user typed.
uint32_t readSide(const std::string& option, const std::string& text, const std::string& whole) {
    // Kept at 64 bits until the range has been checked: 4294967936 is 640 more than 2^32 and would
    // turn into 640 if it were narrowed first.
    uint64_t value = 0;
    if (!readUnsigned(text, value) || value < kMinSide || value > kMaxSide)
        throw OptionError(option + " " + whole + ": expected WIDTHxHEIGHT, each from " +
                          std::to_string(kMinSide) + " to " + std::to_string(kMaxSide));
    return static_cast<uint32_t>(value);
}

// Letter case does not matter in a file extension: NAME.MP4 is a video too.
bool endsWith(const std::string& text, const std::string& tail) {
    // Sizes are unsigned, so with a text shorter than the tail the subtraction below would wrap
    // round and index far outside the string.
    if (text.size() < tail.size())
        return false;
    // Only the text is lowered, so the tail must be passed in lower case. The cast matters for
    // bytes above 127, as in UTF-8 names: tolower is undefined for a negative char.
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) !=
            tail[i])
            return false;
    return true;
}

// Seconds: a finite decimal number; `positive` refuses 0 too.
double readSeconds(const std::string& option, const std::string& text, bool positive) {
    char* end = nullptr;
    // strtod reports a value out of range through errno but never clears it, so an error left by
    // an earlier call would be taken for one of this number.
    errno = 0;
    // Empty text never reaches strtod and leaves end null, which is why the condition below tests
    // for it before looking at *end.
    const double seconds = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
    // Each test catches something strtod lets through: "1e999" sets errno, "1.5s" leaves end at
    // the s, and "inf" and "nan" are read to the end as numbers but are not finite.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0 ||
        (positive && seconds == 0.0))
        throw OptionError(option + " " + text + ": expected seconds, " +
                          (positive ? "more than 0" : "0 or more"));
    return seconds;
}

} // namespace

// High differs from medium in the first and third levels only, 3 instead of 1 and 2 instead of 1:
// the larger textures and glow targets the usage text promises. playerSettings feeds the levels to
// the settings preset.
QualityLevels qualityLevels(Quality quality) {
    switch (quality) {
    case Quality::Low:
        return {0, 0, 0, 0};
    case Quality::High:
        return {3, 2, 2, 1};
    case Quality::Medium:
        break;
    }
    // Medium leaves the switch to arrive here, and so would any other value, so every path returns
    // a set of levels.
    return {1, 2, 1, 1};
}

// Gives back the words --quality accepts. Medium is the fallback as in qualityLevels, so the name
// in a report agrees with the levels in force.
const char* qualityName(Quality quality) {
    switch (quality) {
    case Quality::Low:
        return "low";
    case Quality::High:
        return "high";
    case Quality::Medium:
        break;
    }
    return "medium";
}

// The ranges, defaults and key steps in this text are typed by hand, not built from the constants.
// A change to an option in parsePlayerOptions, to the levels above or to the seek steps in
// PlayerKeys.h needs the same change here.
const char* playerUsage() {
    return "Usage: kazdemo [OPTIONS] [DIR]\n"
           "Plays the demo described by assets/demo.lua, reading every asset from assets/\n"
           "relative to the current folder; with DIR, changes to DIR first. The shader set\n"
           "is read from shaders/ beside this executable.\n"
           "While it plays: Space pauses, Left/Right seek 5 s (Shift: 1 s), comma and\n"
           "period step a frame while paused, Home goes back to the start, F12 saves the\n"
           "picture, Tab shows the status, F1 lists the keys.\n"
           "Escape or closing the window ends the demo. Without a display the demo plays\n"
           "headless (offscreen) to its end; KAZ_HEADLESS=1 asks for that too.\n"
           "\n"
           "Options:\n"
           "  --windowed            play in a window instead of fullscreen\n"
           "  --size WxH            back-buffer size in pixels (default 800x600)\n"
           "  --vsync on|off|adaptive\n"
           "                        wait for the vertical blank (adaptive falls back to on\n"
           "                        when the driver refuses it)\n"
           "  --capture DIR/        render offscreen and write frame_NNNNNN.png files to DIR\n"
           "  --capture FILE.mp4    render offscreen into a video (with the music) through\n"
           "                        the ffmpeg program\n"
           "  --fps N               frames per second of a capture (default 60); every frame\n"
           "                        is drawn at the fixed time step 1/N\n"
           "  --frames A:B          with --capture DIR/: only frames A to B-1 (frame k shows\n"
           "                        time k/N), so a capture can be split across processes\n"
           "  --start SECONDS       begin at that time of the demo (the music too)\n"
           "  --loop                play the demo again from the start when it ends\n"
           "  --clock counter|music take frame times from the performance counter (default)\n"
           "                        or from the music's playback position\n"
           "  --stats               at exit, print the quality levels in force, frames\n"
           "                        drawn, mean and 95th-percentile frame time and draw\n"
           "                        calls per frame, and the start-up to the first frame\n"
           "  --watch               reload the demo when demo.lua, a scene file, a texture\n"
           "                        or a shader changes, and go on at the same time; a\n"
           "                        reload that fails is reported and the last good demo\n"
           "                        plays on; when the demo ends or does not load, wait\n"
           "                        for a change and play it from the start time\n"
           "  --duration SECONDS    with --capture: at most that much of the demo (needed\n"
           "                        for a demo that cannot end)\n"
           "  --script-timeout SECONDS\n"
           "                        stop a demo script that runs longer (default 10)\n"
           "  --view FILE           preview a model (anything kazconvert reads) or a scene\n"
           "                        file: its first camera or one circling it, its lights\n"
           "                        or a studio rig, no fog, its animation looping (a\n"
           "                        capture plays it once, or 4 seconds of a still model)\n"
           "  --lights file|studio  with --view: the model's own lights, or key, fill and\n"
           "                        rim lights placed from the camera (default: the rig\n"
           "                        when the file has no light or its lights leave the\n"
           "                        model mostly unlit)\n"
           "  --camera NAME|frame   with --view: show the model through its camera NAME, or\n"
           "                        one framing it (default: the first camera, unless it\n"
           "                        sees little of the model or sits inside it)\n"
           "  --quality low|medium|high\n"
           "                        picture quality (default medium, the demo as made):\n"
           "                        low: textures at a quarter of their size, bilinear;\n"
           "                        diffuse light only, at most 5 lights per object; no\n"
           "                        glow, no volumetric light\n"
           "                        medium: textures at half size, trilinear; specular\n"
           "                        light from every light; glow at quarter size;\n"
           "                        volumetric light\n"
           "                        high: textures at full size, anisotropic (8x); glow\n"
           "                        at half size; lights as medium\n"
           "  --fixed-function      draw without shaders (vertex lighting and fog, no glow\n"
           "                        and no volumetric light), as on old graphics cards\n"
           "  --info                run the script without drawing and print the demo's\n"
           "                        length (length=SECONDS, or length=endless for a demo\n"
           "                        that cannot end) and its music file relative to DIR\n"
           "                        (music=PATH, empty without music), one per line\n"
           "  --check-display       say which video output a live run would use and end:\n"
           "                        status 0 when a window opens here, 1 when not\n"
           "  --sync [HOST:]PORT    play live against a sync-tracker editor (bare --sync:\n"
           "                        127.0.0.1:1338): it edits the script's sync tracks,\n"
           "                        seeks, pauses and saves the track files\n"
           "  -h, --help            print this text\n"
           "\n"
           "Exit status: 0 after a normal end, 1 after an engine error report, 2 for bad\n"
           "arguments, 130 or 143 when stopped by SIGINT or SIGTERM.\n";
}

// The arguments must come without the program's name, which would otherwise be taken for the demo
// folder. When an option is repeated the last value wins: --fps 30 --fps 60 leaves 60. Only a
// second folder is an error.
PlayerOptions parsePlayerOptions(const std::vector<std::string>& arguments) {
    PlayerOptions options;
    // These two flags tell a given value from a default one, which the value alone cannot do:
    // --start 0 is still a choice of the first frame and still conflicts with --frames.
    bool folderGiven = false;
    bool startGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // The reference goes on naming the option after value() has moved i to the next argument,
        // and the error messages depend on that.
        const std::string& argument = arguments[i];
        // The value of an option that takes one.
        auto value = [&]() -> const std::string& {
            // Written as i + 1 against the size, so an option standing last is caught before
            // anything past the end is read.
            if (i + 1 >= arguments.size())
                throw OptionError(argument + " needs a value");
            // Moving i keeps the loop from reading the value as an option of its own. Each call
            // takes another argument, so a branch calls this once and keeps the result. A leading
            // dash is no obstacle: --start -5 gets as far as the check for seconds and fails
            // there.
            return arguments[++i];
        };
        // Only records the request. The pass goes on, so a bad option beside --help still throws.
        if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--windowed") {
            options.windowed = true;
        } else if (argument == "--size") {
            const std::string& text = value();
            // Splits at the first x: 1280x720 gives 1280 and 720, while in 1280x720x2 the height
            // would be "720x2", which readSide refuses.
            const size_t x = text.find('x');
            if (x == std::string::npos)
                throw OptionError("--size " + text + ": expected WIDTHxHEIGHT, such as 1280x720");
            options.width = readSide(argument, text.substr(0, x), text);
            options.height = readSide(argument, text.substr(x + 1), text);
        } else if (argument == "--vsync") {
            const std::string& text = value();
            if (text == "on")
                options.swapSync = SwapSync::On;
            else if (text == "off")
                options.swapSync = SwapSync::Off;
            else if (text == "adaptive")
                options.swapSync = SwapSync::Adaptive;
            else
                throw OptionError("--vsync " + text + ": expected on, off or adaptive");
        } else if (argument == "--capture") {
            options.capture = value();
            // Only what can be neither a folder nor a file name is refused at this point. The
            // extension and the even size a video needs are checked after the loop, because --size
            // may still follow.
            if (options.capture.empty() || options.capture == "/")
                throw OptionError("--capture needs a folder ending in / or a video file name");
        } else if (argument == "--fps") {
            const std::string& text = value();
            uint64_t fps = 0;
            if (!readUnsigned(text, fps) || fps < 1 || fps > kMaxFps)
                throw OptionError("--fps " + text + ": expected a whole number from 1 to " +
                                  std::to_string(kMaxFps));
            options.fps = static_cast<uint32_t>(fps);
        } else if (argument == "--frames") {
            const std::string& text = value();
            const size_t colon = text.find(':');
            // The range is half open: 0:60 is frames 0 to 59, and 60:120 goes on from there
            // without a gap or an overlap. 5:5 would be empty and is refused, as are ":60" and
            // "0:", whose missing half is an empty text to readUnsigned.
            uint64_t first = 0, end = 0;
            if (colon == std::string::npos || !readUnsigned(text.substr(0, colon), first) ||
                !readUnsigned(text.substr(colon + 1), end) || first >= end)
                throw OptionError("--frames " + text +
                                  ": expected A:B, whole numbers with A less than B");
            options.firstFrame = first;
            options.endFrame = end;
            options.framesGiven = true;
        } else if (argument == "--start") {
            const std::string& text = value();
            char* end = nullptr;
            errno = 0;
            // Follows the same rules as readSeconds with 0 allowed, so a change to how seconds are
            // read concerns both places.
            const double seconds = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
            if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(seconds) ||
                seconds < 0.0)
                throw OptionError("--start " + text + ": expected seconds, 0 or more");
            options.start = seconds;
            startGiven = true;
        } else if (argument == "--clock") {
            const std::string& text = value();
            if (text == "counter")
                options.clock = FrameClock::Counter;
            else if (text == "music")
                options.clock = FrameClock::Music;
            else
                throw OptionError("--clock " + text + ": expected counter or music");
        } else if (argument == "--duration") {
            // Zero is refused here, so the checks after the loop can take a duration above 0 to
            // mean that the option was given.
            options.duration = readSeconds(argument, value(), true);
        } else if (argument == "--script-timeout") {
            // Becomes the time limit Player::load hands to the script. Zero is refused, as it
            // would leave the script no time at all.
            options.scriptSeconds = readSeconds(argument, value(), true);
        } else if (argument == "--loop") {
            options.loop = true;
        } else if (argument == "--stats") {
            options.stats = true;
        } else if (argument == "--watch") {
            options.watch = true;
        } else if (argument == "--view") {
            options.view = value();
        } else if (argument == "--lights") {
            options.viewLights = value();
            if (options.viewLights != "file" && options.viewLights != "studio")
                throw OptionError("--lights " + options.viewLights + ": expected file or studio");
        } else if (argument == "--camera") {
            // Any name is accepted, since the model is not read during parsing.
            options.viewCamera = value();
            if (options.viewCamera.empty())
                throw OptionError("--camera needs a camera name or frame");
        } else if (argument == "--quality") {
            const std::string& text = value();
            if (text == "low")
                options.quality = Quality::Low;
            else if (text == "medium")
                options.quality = Quality::Medium;
            else if (text == "high")
                options.quality = Quality::High;
            else
                throw OptionError("--quality " + text + ": expected low, medium or high");
        } else if (argument == "--fixed-function") {
            options.fixedFunction = true;
        } else if (argument == "--info") {
            options.info = true;
        } else if (argument == "--check-display") {
            options.checkDisplay = true;
        } else if (argument == "--sync") {
            options.sync = true;
            // The address is optional: the next argument is taken as one when it reads as
            // one, so `--sync DIR` keeps the demo folder.
            std::string host, error;
            uint16_t port = 0;
            // Tested in this order because front() needs a character, and an argument with a
            // leading dash is left for the next turn of the loop as an option. If nothing here
            // reads as an address, the host and port keep their defaults.
            if (i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                arguments[i + 1].front() != '-' &&
                parseSyncAddress(arguments[i + 1], host, port, error)) {
                options.syncHost = host;
                options.syncPort = port;
                // Unlike value(), this steps on only after the argument has proved to be an
                // address. Otherwise it stays in place, and the loop reads it next as a folder or
                // an option.
                ++i;
            } else if (i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                       arguments[i + 1].find_first_not_of("0123456789") == std::string::npos) {
                // A text of digits alone is taken for a mistyped port, not for a folder. It cannot
                // begin with a dash, so parseSyncAddress has already run on it, and error is what
                // that call left.
                throw OptionError("--sync " + arguments[i + 1] + ": " + error);
            }
        } else if (argument.size() > 1 && argument.front() == '-') {
            throw OptionError("unknown option " + argument + " (kazdemo --help lists them)");
        } else {
            // Whatever is left is the demo folder, including a lone "-", which is too short to
            // count as an option.
            if (folderGiven)
                throw OptionError("more than one folder given: " + options.folder + " and " +
                                  argument);
            options.folder = argument;
            folderGiven = true;
        }
    }

    // The whole command line is known from here on. The first check that fails throws, so several
    // conflicts at once are reported one at a time.
    if (!options.view.empty() && folderGiven)
        throw OptionError("--view plays its own file; no demo folder can be given with it");
    // A text that is not empty means the option was given: --lights takes only its two words, and
    // --camera refuses an empty name.
    if (options.view.empty() && (!options.viewLights.empty() || !options.viewCamera.empty()))
        throw OptionError("--lights and --camera go with --view");
    if (!options.view.empty() && options.watch)
        throw OptionError("--view and --watch cannot be used together");
    // --frames and --duration need no mention: each requires --capture, which is refused here, so
    // their own checks below catch them.
    if (options.info && (options.capturing() || options.watch || !options.view.empty()))
        throw OptionError("--info prints what a demo folder holds; it cannot be used with "
                          "--capture, --watch or --view");
    if (options.framesGiven && !options.captureToFolder())
        throw OptionError("--frames needs --capture DIR/ (a folder of PNG files)");
    // Without this check --start would silently replace A, because it sets firstFrame further
    // down.
    if (options.framesGiven && startGiven)
        throw OptionError("--frames and --start both choose the first frame; give one");
    if (options.clock == FrameClock::Music && options.capturing())
        throw OptionError("--clock music cannot be used with --capture: a capture has its own "
                          "fixed time step");
    if (options.watch && options.capturing())
        throw OptionError("--watch plays live; it cannot be used with --capture");
    if (options.loop && options.capturing())
        throw OptionError("--loop cannot be captured: the capture would never end");
    if (options.sync && options.capturing())
        throw OptionError("--sync plays live; it cannot be used with --capture (a capture reads "
                          "the saved track files)");
    if (options.sync && !options.view.empty())
        throw OptionError("--view and --sync cannot be used together");
    if (options.duration > 0.0 && !options.capturing())
        throw OptionError("--duration bounds a capture; it needs --capture");
    // A capture that is not a folder has to be a video, so "frames" without its slash is refused
    // just like "out.avi", while "out.MP4" passes.
    if (options.capturing() && !options.captureToFolder()) {
        const std::string& name = options.capture;
        if (!endsWith(name, ".mp4") && !endsWith(name, ".mkv") && !endsWith(name, ".mov") &&
            !endsWith(name, ".webm"))
            throw OptionError(
                "--capture " + name +
                ": expected a folder ending in / or a .mp4, .mkv, .mov or .webm file");
        // The video's pixel format halves the colour resolution in both directions; ffmpeg
        // would refuse an odd side only after the demo had loaded and rendering had begun.
        if (options.width % 2 != 0 || options.height % 2 != 0)
            throw OptionError("--size " + std::to_string(options.width) + "x" +
                              std::to_string(options.height) +
                              ": a video needs an even width and height");
    }
    // Keeps the rounding below in range: 9.0e15 is just under 2^53, so the frame number fits 64
    // bits and is exact as a double. At 60 frames per second the limit is 1.5e14 seconds. The
    // start goes to the nearest frame: 0.51 s is 30.6 frames and becomes frame 31.
    if (options.capturing() && startGiven && options.start * options.fps > 9.0e15)
        throw OptionError("--start: too far into the demo for a capture");
    // A capture starting later is a capture of the frames from that time on.
    if (options.capturing() && startGiven)
        options.firstFrame = static_cast<uint64_t>(std::llround(options.start * options.fps));
    // Has to follow the step above, because the duration is counted from firstFrame: --start 10
    // --duration 2 at 60 frames per second covers frames 600 to 719.
    if (options.duration > 0.0) {
        const double frames = double(framesBefore(options.duration, options.fps));
        // Added as doubles, so a very long duration gives a large number instead of wrapping round
        // to a small one.
        const double last = double(options.firstFrame) + frames;
        // A duration can only shorten the range: at 60 frames per second, --frames 0:100
        // --duration 1 ends at 60, while --duration 5 leaves the end at 100. The comparison also
        // keeps the cast below in range.
        if (last < double(options.endFrame))
            options.endFrame = static_cast<uint64_t>(last);
    }
    // Nothing has been opened or looked up on disk by now: the options agree with each other, but
    // the folder, the model or the script they name may not exist.
    return options;
}

} // namespace KAZ
