// The player's command line: every option with good and bad values, and the help text.

#include "app/PlayerOptions.h"
#include "app/Player.h"
#include "core/EngineSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace KAZ {
namespace {

using testing::HasSubstr;

// An empty list must parse without throwing, and the values it leaves are the base other cases
// build on: GoodValues expects 60 frames/s from a bare --capture out/ without naming --fps, so a
// changed default breaks cases beyond this test.
TEST(PlayerOptionsTest, NoArgumentsPlayTheDemoAsAlways) {
    const PlayerOptions options = parsePlayerOptions({});
    EXPECT_EQ(options.folder, "");
    EXPECT_FALSE(options.windowed);
    // Both default sides are even, which lets a video capture without --size parse, since
    // BadValues has odd sides refused for videos.
    EXPECT_EQ(options.width, 800u);
    EXPECT_EQ(options.height, 600u);
    EXPECT_EQ(options.swapSync, SwapSync::Default);
    EXPECT_FALSE(options.capturing());
    EXPECT_EQ(options.fps, 60u);
    EXPECT_EQ(options.firstFrame, 0u);
    // The largest 64-bit value stands for no end. The end is one past the last frame: 2 s at 10
    // frames/s from frame 10 gives 30, and the empty range 5:5 is refused.
    EXPECT_EQ(options.endFrame, UINT64_MAX);
    EXPECT_EQ(options.start, 0.0);
    EXPECT_FALSE(options.loop);
    EXPECT_FALSE(options.stats);
    EXPECT_FALSE(options.watch);
    EXPECT_FALSE(options.help);
    // --clock music is refused together with --capture, so a capture that names no clock parses
    // only while the default is another one.
    EXPECT_EQ(options.clock, FrameClock::Counter);
}

// Parses a fresh set of options per case and asks the case's own predicate about the result. A
// predicate looks just at the fields its arguments should affect, including derived ones: --start
// 1.26 at 10 frames/s is 12.6 frames, so firstFrame becomes 13 while start stays 1.26.
TEST(PlayerOptionsTest, GoodValues) {
    struct Case {
        std::vector<std::string> arguments;
        // Lambdas have distinct types, so std::function is what lets them share one vector. Their
        // auto& parameter is deduced as const, so a predicate can read the options but not change
        // them.
        std::function<bool(const PlayerOptions&)> holds;
    };
    // Arguments are written as already split, without a shell: "a b.mp4" is one file name with a
    // space. Where an option is repeated the later value wins, as high followed by medium gives
    // medium.
    const std::vector<Case> cases = {
        {{"demo"}, [](auto& o) { return o.folder == "demo"; }},
        {{"--windowed", "d"}, [](auto& o) { return o.windowed && o.folder == "d"; }},
        {{"--size", "160x120"}, [](auto& o) { return o.width == 160 && o.height == 120; }},
        {{"--size", "16x16384"}, [](auto& o) { return o.width == 16 && o.height == 16384; }},
        {{"--vsync", "on"}, [](auto& o) { return o.swapSync == SwapSync::On; }},
        {{"--vsync", "off"}, [](auto& o) { return o.swapSync == SwapSync::Off; }},
        {{"--vsync", "adaptive"}, [](auto& o) { return o.swapSync == SwapSync::Adaptive; }},
        {{"--capture", "out/"},
         [](auto& o) { return o.captureToFolder() && o.capture == "out/" && o.fps == 60; }},
        {{"--capture", "a b.mp4", "--fps", "25"},
         [](auto& o) { return o.capturing() && !o.captureToFolder() && o.fps == 25; }},
        {{"--capture", "x.webm"}, [](auto& o) { return o.capture == "x.webm"; }},
        {{"--capture", "f/", "--frames", "10:20"},
         [](auto& o) { return o.framesGiven && o.firstFrame == 10 && o.endFrame == 20; }},
        // In a capture, a start time picks the frame shown at that time.
        {{"--capture", "f/", "--fps", "10", "--start", "1.26"},
         [](auto& o) { return o.firstFrame == 13 && o.start == 1.26; }},
        {{"--start", "2.5", "--loop"}, [](auto& o) { return o.start == 2.5 && o.loop; }},
        {{"--stats"}, [](auto& o) { return o.stats; }},
        {{"--watch", "--loop"}, [](auto& o) { return o.watch && o.loop; }},
        {{"--clock", "music"}, [](auto& o) { return o.clock == FrameClock::Music; }},
        {{"--clock", "counter"}, [](auto& o) { return o.clock == FrameClock::Counter; }},
        {{"-h"}, [](auto& o) { return o.help; }},
        {{"--help", "--stats"}, [](auto& o) { return o.help && o.stats; }},
        {{"--capture", "V.MP4"}, [](auto& o) { return o.capturing() && !o.captureToFolder(); }},
        {{"--capture", "clip.Mkv"}, [](auto& o) { return o.capture == "clip.Mkv"; }},
        // --duration bounds a capture from its first frame, rounding up to whole frames.
        {{"--capture", "f/", "--fps", "10", "--duration", "2.01"},
         [](auto& o) { return o.firstFrame == 0 && o.endFrame == 21; }},
        // 8.3 s at 60 frames/s is 498 frames, though 8.3 * 60 rounds to 498.00000000000006.
        {{"--capture", "f/", "--fps", "60", "--duration", "8.3"},
         [](auto& o) { return o.endFrame == 498; }},
        {{"--capture", "f/", "--fps", "10", "--start", "1", "--duration", "2"},
         [](auto& o) { return o.firstFrame == 10 && o.endFrame == 30; }},
        {{"--capture", "f/", "--frames", "5:8", "--duration", "100"},
         [](auto& o) { return o.firstFrame == 5 && o.endFrame == 8; }},
        {{"--script-timeout", "2.5"}, [](auto& o) { return o.scriptSeconds == 2.5; }},
        {{}, [](auto& o) { return o.scriptSeconds == 10.0 && o.duration == 0.0; }},
        {{"--quality", "low"}, [](auto& o) { return o.quality == Quality::Low; }},
        {{"--quality", "high", "--quality", "medium"},
         [](auto& o) { return o.quality == Quality::Medium && !o.fixedFunction; }},
        {{"--fixed-function", "--quality", "high", "--capture", "v.mp4"},
         [](auto& o) { return o.fixedFunction && o.quality == Quality::High && o.capturing(); }},
    };
    for (const Case& c : cases) {
        // The joined arguments identify the failing case, as the checks below all report from the
        // same source line.
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + " ";
        // The catch sits inside the loop so that one refused case is recorded with the parser's
        // reason and the remaining cases still run. Outside the loop, the first refusal would end
        // the test.
        try {
            EXPECT_TRUE(c.holds(parsePlayerOptions(c.arguments))) << line;
        } catch (const OptionError& error) {
            ADD_FAILURE() << line << ": " << error.what();
        }
    }
}

// Expects an OptionError for each argument list and compares part of its text, so a case fails
// both when the list is accepted and when another rule refuses it.
TEST(PlayerOptionsTest, BadValuesGiveOneLineNamingTheProblem) {
    // A case should break one rule only, or the order of the parser's checks decides which message
    // appears. That is why 5:5 comes with --capture f/: without it, the rule that --frames needs a
    // capture could answer first. Huge numbers must be refused rather than wrapped: 1e300 s at
    // 1000 frames/s is 1e303 frames, far beyond 64 bits.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--fullscreen"}, "unknown option --fullscreen"},
        {{"--size"}, "--size needs a value"},
        {{"--size", "800"}, "--size 800: expected WIDTHxHEIGHT"},
        {{"--size", "800x"}, "--size 800x: expected"},
        {{"--size", "0x600"}, "--size 0x600"},
        {{"--size", "-800x600"}, "--size -800x600"},
        {{"--size", "800x600x2"}, "--size 800x600x2"},
        {{"--size", "99999x600"}, "--size 99999x600"},
        {{"--vsync", "yes"}, "--vsync yes: expected on, off or adaptive"},
        {{"--fps", "0"}, "--fps 0: expected a whole number from 1 to 1000"},
        {{"--fps", "2.5"}, "--fps 2.5"},
        {{"--fps", "1001"}, "--fps 1001"},
        {{"--fps", "99999999999999999999999"}, "--fps 99999999999999999999999"},
        {{"--capture", "f/", "--frames", "5:5"}, "--frames 5:5: expected A:B"},
        {{"--capture", "f/", "--frames", "7"}, "--frames 7"},
        {{"--capture", "f/", "--frames", ":3"}, "--frames :3"},
        {{"--frames", "0:3"}, "--frames needs --capture DIR/"},
        {{"--capture", "v.mp4", "--frames", "0:3"}, "--frames needs --capture DIR/"},
        {{"--capture", "f/", "--frames", "0:3", "--start", "1"}, "give one"},
        {{"--capture", "video.avi"}, "--capture video.avi: expected a folder ending in /"},
        {{"--capture", ""}, "--capture needs a folder"},
        {{"--capture", "f/", "--loop"}, "--loop cannot be captured"},
        {{"--watch", "--capture", "f/"}, "--watch plays live"},
        {{"--start", "-1"}, "--start -1: expected seconds"},
        {{"--start", "nan"}, "--start nan"},
        {{"--start", "inf"}, "--start inf"},
        {{"--start", "1s"}, "--start 1s"},
        {{"--start", ""}, "--start : expected seconds"},
        {{"one", "two"}, "more than one folder given: one and two"},
        {{"--clock", "audio"}, "--clock audio: expected counter or music"},
        {{"--clock", "music", "--capture", "f/"}, "--clock music cannot be used with --capture"},
        {{"--duration", "5"}, "--duration bounds a capture; it needs --capture"},
        {{"--capture", "f/", "--duration", "0"}, "--duration 0: expected seconds, more than 0"},
        {{"--capture", "f/", "--duration", "nan"}, "--duration nan"},
        {{"--capture", "f/", "--duration", "-1"}, "--duration -1"},
        {{"--script-timeout", "0"}, "--script-timeout 0: expected seconds, more than 0"},
        {{"--script-timeout", "inf"}, "--script-timeout inf"},
        // A video's colour planes are half the size: an odd side would fail in the encoder
        // after the demo had loaded.
        {{"--capture", "v.mp4", "--size", "161x120"}, "--size 161x120: a video needs an even"},
        {{"--capture", "v.webm", "--size", "160x99"}, "a video needs an even width and height"},
        {{"--capture", "f/", "--fps", "1000", "--start", "1e300"}, "--start: too far"},
        {{"--quality", "ultra"}, "--quality ultra: expected low, medium or high"},
        {{"--quality"}, "--quality needs a value"},
        {{"--info", "--capture", "f/"}, "--info prints what a demo folder holds"},
        {{"--info", "--watch"}, "cannot be used with --capture, --watch or --view"},
    };
    for (const auto& [arguments, message] : cases) {
        std::string line;
        for (const std::string& a : arguments)
            line += a + " ";
        try {
            parsePlayerOptions(arguments);
            // Reached only when the parser returned normally. It records the failure without
            // leaving the loop, so later cases are still tried.
            ADD_FAILURE() << line << "was accepted";
        } catch (const OptionError& error) {
            const std::string what = error.what();
            EXPECT_THAT(what, HasSubstr(message)) << line;
            // A line break anywhere fails the case, even a single one at the end of the message.
            EXPECT_EQ(what.find('\n'), std::string::npos) << line;
        }
    }
}

TEST(PlayerOptionsTest, HelpListsEveryOption) {
    const std::string usage = playerUsage();
    // The list is kept by hand, so a new option is checked here only once it is added. Entries
    // include the value's form where there is one, so a change to that wording in the help text
    // needs the same change here.
    for (const char* option :
         {"--windowed", "--size WxH", "--vsync on|off|adaptive", "--capture DIR/",
          "--capture FILE.mp4", "--fps N", "--frames A:B", "--start SECONDS", "--loop",
          "--clock counter|music", "--stats", "--watch", "--duration SECONDS",
          "--script-timeout SECONDS", "--quality low|medium|high", "--fixed-function", "--info",
          "--check-display", "--help"})
        EXPECT_THAT(usage, HasSubstr(option));
}

// Each quality is a row of every settings table; medium is the set the demo was made with.
TEST(PlayerOptionsTest, QualitiesChooseTheSettingsTablesLevels) {
    // One options object is changed step by step through this test, so the order of the blocks
    // matters: fixedFunction stays false until the last block, which also relies on the quality
    // still being high.
    PlayerOptions options;
    // Untouched options must give exactly the demo's own settings. The whole structures are
    // compared, so a difference in a field not named in this test also counts.
    EXPECT_EQ(playerSettings(options), demoSettings());

    options.quality = Quality::Low;
    EngineSettings low = playerSettings(options);
    EXPECT_EQ(low.textureFilter, 2);
    EXPECT_EQ(low.textureMipSetting, 2);
    EXPECT_EQ(low.specularEnabled, 0);
    EXPECT_EQ(low.maxLightsPerObject, 5);
    EXPECT_EQ(low.glowEnabled, 0);
    EXPECT_EQ(low.volumeLightEnabled, 0);
    // Low quality still draws with shaders; it is fixedFunction, not the quality, that turns them
    // off.
    EXPECT_EQ(low.useShaders, 1);

    options.quality = Quality::High;
    // Kept as a separate, changeable copy because the last block edits it into the expected
    // result.
    EngineSettings high = playerSettings(options);
    EXPECT_EQ(high.textureFilter, 4);
    EXPECT_EQ(high.maxAnisotropy, 8);
    EXPECT_EQ(high.textureMipSetting, 0);
    EXPECT_EQ(high.maxLightsPerObject, -1);
    EXPECT_EQ(high.glowEnabled, 1);
    EXPECT_EQ(high.highQuality, 1);
    EXPECT_EQ(high.volumeLightEnabled, 1);

    options.fixedFunction = true;
    // The expected value is the high settings with this one field changed. Comparing whole
    // structures then shows that fixedFunction clears useShaders and leaves the other settings of
    // the chosen quality alone.
    high.useShaders = 0;
    EXPECT_EQ(playerSettings(options), high);
    // The report must name both the quality and the path. The expected text stops inside the
    // bracket, so what follows "anisotropic" can change without failing the test.
    EXPECT_THAT(qualityReport(options),
                HasSubstr("quality high, fixed-function path: texture level 3 (anisotropic"));
}

} // namespace
} // namespace KAZ
