// kazdemo's options from the command line: a bad option, statistics, a video capture checked
// with ffprobe, a missing ffmpeg, and scripts/capture-parallel against one process.

#include "FloorScene.h"
#include "RunProgram.h"
#include "app/FrameCapture.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

namespace KAZ {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using Outcome = test::ProgramRun;

bool onPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A 44.1 kHz mono 16-bit WAV file of `seconds` of a quiet tone, loud for 0.1 s from `burst`
// seconds on when that is not negative.
std::vector<uint8_t> wavBytes(double seconds, double burst = -1.0) {
    const uint32_t samples = static_cast<uint32_t>(44100 * seconds);
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    put(36 + samples * 2, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(88200, 4), put(2, 2), put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(samples * 2, 4);
    const uint32_t loudFrom = burst < 0.0 ? samples : static_cast<uint32_t>(44100 * burst);
    for (uint32_t i = 0; i < samples; ++i) {
        const int level = i >= loudFrom && i < loudFrom + 4410 ? 24000 : 2000;
        put(static_cast<uint16_t>((i / 50) % 2 ? level : -level), 2);
    }
    return bytes;
}

class KazdemoCaptureTest : public ::testing::Test {
public:
    KazdemoCaptureTest() {
        std::filesystem::create_directories(folder.file("demo/assets"));
        folder.write("demo/assets/scene.scn", SceneFileWriter::write(test::smallScene()));
        writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                    "SceneSetTime(0, 1, 0, 1)\n");
    }

    void writeScript(const std::string& text) {
        folder.write("demo/assets/demo.lua", std::vector<uint8_t>(text.begin(), text.end()));
    }

    // Runs `program` with `arguments`, headless, with PATH replaced when `path` is given.
    Outcome run(const std::string& program, const std::vector<std::string>& arguments,
                const std::optional<std::string>& path = std::nullopt) {
        test::EnvironmentChanges environment = test::headless();
        if (path)
            environment.emplace_back("PATH", *path);
        return test::runProgram(program, arguments, environment, folder);
    }

    Outcome kazdemo(std::vector<std::string> arguments,
                    const std::optional<std::string>& path = std::nullopt) {
        arguments.push_back(folder.file("demo"));
        return run(KAZ_DEMO_EXECUTABLE, arguments, path);
    }

    test::TempFolder folder;
};

TEST_F(KazdemoCaptureTest, ABadOptionGivesOneLineAndStatusTwo) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--size", "800"}, {"--warp"}, {"--fps"}}) {
        const Outcome result = kazdemo(arguments);
        EXPECT_EQ(result.status, 2) << arguments.front();
        EXPECT_THAT(result.err, ContainsRegex("^kazdemo: [^\n]+\n$")) << result.err;
    }
}

TEST_F(KazdemoCaptureTest, AdaptiveVsyncPlaysWithOrWithoutTheDriversSupport) {
    const Outcome result = kazdemo({"--windowed", "--size", "160x120", "--vsync", "adaptive"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Mesa's offscreen driver refuses adaptive sync; the player then asks for plain vsync,
    // which is never refused silently.
    if (result.err.find("adaptive") != std::string::npos) {
        EXPECT_THAT(result.err,
                    HasSubstr("kazdemo: the driver has no adaptive vsync; using vsync on.\n"));
    }
    EXPECT_THAT(result.err, testing::Not(HasSubstr("refused")));
}

TEST_F(KazdemoCaptureTest, StatsArePrintedAtExit) {
    const Outcome result = kazdemo(
        {"--capture", folder.file("frames/"), "--fps", "20", "--size", "160x120", "--stats"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("kazdemo: captured 20 of 20 frames"));
    EXPECT_THAT(result.err, HasSubstr("kazdemo: frames drawn: 20\n"));
    // The bundled shader set offers every faster pass.
    EXPECT_THAT(result.err,
                HasSubstr("kazdemo: passes drawn: lights 8 a draw, lit in the depth pass, "
                          "emissive with the lights, "
                          "glow composite, volumetric in screen space\n"));
    EXPECT_THAT(result.err, ContainsRegex("kazdemo: frame time: mean [0-9.]+ ms, 95th percentile "
                                          "[0-9.]+ ms\n"));
    EXPECT_THAT(result.err, ContainsRegex("kazdemo: draw calls per frame: [1-9][0-9.]*\n"));
}

TEST_F(KazdemoCaptureTest, AVideoHoldsThePictureAndTheMusicAtTheirLength) {
    if (!onPath("ffmpeg") || !onPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    folder.write("demo/assets/music.wav", wavBytes(3.0));
    writeScript("SetMusic('music.wav')\n"
                "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                "SceneSetTime(0, 2, 0, 1)\n");
    // A name ffmpeg would otherwise take for an option.
    const std::string video = folder.file("-demo video.mp4");
    const Outcome result =
        kazdemo({"--capture", video, "--fps", "10", "--size", "160x120", "--start", "0.5"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Outcome probe = run("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                   "stream=codec_type,nb_read_frames,duration",
                                                   "-of", "csv=p=0", "file:" + video});
    ASSERT_EQ(probe.status, 0) << probe.err;
    // 1.5 s from 0.5 s on: 15 frames, and the music (longer) cut to the picture's length.
    std::istringstream lines(probe.out);
    std::string line;
    bool sawVideo = false, sawAudio = false;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        ASSERT_GE(fields.size(), 2u) << line;
        const double seconds = std::atof(fields[1].c_str());
        if (fields[0] == "video") {
            sawVideo = true;
            EXPECT_NEAR(seconds, 1.5, 0.01) << line;
            ASSERT_EQ(fields.size(), 3u);
            EXPECT_EQ(fields[2], "15");
        } else if (fields[0] == "audio") {
            sawAudio = true;
            EXPECT_NEAR(seconds, 1.5, 0.1) << line;
        }
    }
    EXPECT_TRUE(sawVideo) << probe.out;
    EXPECT_TRUE(sawAudio) << probe.out;
}

// `make demo` without a display: scripts/play-demo renders the demo into a video with its
// music (800 x 600, 30 frames/s) and a contact sheet of one frame every 4 s, and names both.
TEST_F(KazdemoCaptureTest, TheHeadlessFirstRunMakesAVideoAndAContactSheet) {
    if (!onPath("ffmpeg") || !onPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    folder.write("demo/assets/music.wav", wavBytes(12.0));
    writeScript("SetMusic('music.wav')\n"
                "for i = 0, 1 do\n"
                "  CreateScene() SceneLoadScene(i, 'scene.scn', 'Camera01')\n"
                "  SceneSetTime(i, 4.5, 0, 1) SceneSetFades(i, 0.5, 0.5)\n"
                "end\n");
    const std::string scripts = std::string(KAZ_SOURCE_DIR) + "/scripts/";
    test::EnvironmentChanges environment = test::headless();
    environment.emplace_back("DISPLAY", std::nullopt);
    environment.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    const Outcome result = test::runProgram(
        scripts + "play-demo", {KAZ_DEMO_EXECUTABLE, folder.file("demo"), folder.file("out")},
        environment, folder, std::chrono::seconds(300));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string video = folder.file("out/demo.mp4");
    const std::string sheet = folder.file("out/demo-sheet.png");
    EXPECT_THAT(result.out, HasSubstr(video));
    EXPECT_THAT(result.out, HasSubstr(sheet));
    EXPECT_THAT(result.out, HasSubstr("ffplay"));

    const Outcome probe =
        run("/usr/bin/ffprobe",
            {"-v", "error", "-show_entries", "stream=codec_type,width,height,r_frame_rate,duration",
             "-of", "csv=p=0", "file:" + video});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_THAT(probe.out, ContainsRegex("video,800,600,30/1,9\\.0"));
    EXPECT_THAT(probe.out, ContainsRegex("audio,[^\n]*,9\\.[01]"));

    // Frames at 2 s and 6 s of the 9 s: one row of two, 160 pixels wide, 4 pixels apart.
    auto size = [&](const std::string& png) {
        const Outcome p =
            run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of",
                                     "csv=p=0", "file:" + png});
        return p.out;
    };
    EXPECT_EQ(size(sheet), "332,128\n");
    // One column: the same two frames one above the other.
    const std::string column = folder.file("column.png");
    const Outcome oneColumn =
        run("/bin/bash", {scripts + "contact-sheet", "--columns", "1", video, column});
    ASSERT_EQ(oneColumn.status, 0) << oneColumn.err;
    EXPECT_THAT(oneColumn.out, HasSubstr("2 frames, 1 x 2"));
    EXPECT_EQ(size(column), "168,252\n");
    // A video too short for one frame is said to be.
    EXPECT_EQ(run("/bin/bash", {scripts + "contact-sheet", "--every", "20", video, column}).status,
              1);
}

TEST_F(KazdemoCaptureTest, AMissingFfmpegIsNamed) {
    const Outcome result =
        kazdemo({"--capture", folder.file("v.mp4"), "--size", "160x120"}, folder.file("empty"));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("ffmpeg not found"));
    EXPECT_THAT(result.err, HasSubstr("Debian package ffmpeg"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("v.mp4")));
}

// The time of the first loud sample in a video's audio, decoded at 8 kHz; -1 when none is.
double burstSeconds(KazdemoCaptureTest& test, const std::string& video);

// A demo of two 1-second scenes that fade and change colour on every frame, with music whose
// only loud part starts at 1.0 s of the music: split into ranges, without being told the
// length or the music, the capture gives the frames of one process, in a video that holds
// all of them and the music at the right time, from the start and from a later --start.
TEST_F(KazdemoCaptureTest, ParallelRangesGiveTheFramesAndMusicOfOneProcess) {
    if (!onPath("ffmpeg") || !onPath("ffprobe") || !onPath("parallel"))
        GTEST_SKIP() << "ffmpeg or parallel is not installed (scripts/install-deps)";
    folder.write("demo/assets/floor.scn", SceneFileWriter::write(test::litFloorAt(0)));
    folder.write("demo/assets/white.tga", test::tgaBytes(4, 4, 0xFFFFFFFFu));
    // Shorter than the demo: the video's end is padded with silence.
    folder.write("demo/assets/music.wav", wavBytes(1.8, 1.0));
    writeScript("SetMusic('music.wav')\n"
                "for i = 0, 1 do\n"
                "  CreateScene() SceneLoadScene(i, 'floor.scn', 'camera')\n"
                "  SceneSetTime(i, 1, 0, 1)\n"
                "  SceneSetLightFilter(i, 0, 1, 0.2 + 0.3 * i, 0.1)\n"
                "  SceneSetLightFilter(i, 1, 0.1, 0.8, 1 - 0.5 * i)\n"
                "end\n"
                "SceneSetFades(0, 0.25, 0) SceneSetFades(1, 0, 0.25)\n");
    const std::string one = folder.file("one/");
    ASSERT_EQ(kazdemo({"--capture", one, "--fps", "10", "--size", "160x120"}).status, 0);
    // Frames that repeat could not show a range drawn at the wrong time.
    std::map<std::string, uint64_t> distinct;
    for (uint64_t k = 0; k < 20; ++k) {
        const auto [at, added] =
            distinct.emplace(test::readTextFile(one + FrameCapture::frameFileName(k)), k);
        EXPECT_TRUE(added) << "frame " << k << " repeats frame " << at->second;
    }

    const Outcome info = kazdemo({"--info"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "length=2\nmusic=assets/music.wav\n");

    struct Case {
        const char* start;
        uint64_t first;
        double burst; // where the music's burst is in the video
    };
    for (const Case& c : {Case{"0", 0, 1.0}, Case{"0.5", 5, 0.5}}) {
        SCOPED_TRACE(std::string("--start ") + c.start);
        const std::string split = folder.file(std::string("split-") + c.start + "/");
        const std::string video = folder.file(std::string("joined-") + c.start + ".mp4");
        const Outcome script =
            run("/bin/bash",
                {std::string(KAZ_SOURCE_DIR) + "/scripts/capture-parallel", "--kazdemo",
                 KAZ_DEMO_EXECUTABLE, "--fps", "10", "--size", "160x120", "--start", c.start,
                 "--chunk", "4", "-j", "2", "--frames-dir", split, folder.file("demo"), video});
        ASSERT_EQ(script.status, 0) << script.err;
        for (uint64_t k = 0; k < 20; ++k) {
            const std::string name = FrameCapture::frameFileName(k);
            if (k < c.first)
                EXPECT_FALSE(std::filesystem::exists(split + name)) << name;
            else
                EXPECT_EQ(test::readTextFile(split + name), test::readTextFile(one + name)) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(split + FrameCapture::frameFileName(20)));

        const Outcome probe =
            run("/usr/bin/ffprobe",
                {"-v", "error", "-count_frames", "-show_entries",
                 "stream=codec_type,nb_read_frames,duration", "-of", "csv=p=0", "file:" + video});
        ASSERT_EQ(probe.status, 0) << probe.err;
        const double seconds = (20 - c.first) / 10.0;
        EXPECT_THAT(probe.out, ContainsRegex("video," + std::to_string(seconds).substr(0, 3) +
                                             "[0-9]*," + std::to_string(20 - c.first) + "\n"));
        EXPECT_THAT(probe.out, ContainsRegex("audio," + std::to_string(seconds).substr(0, 3)));
        EXPECT_NEAR(burstSeconds(*this, video), c.burst, 0.03);
    }

    // One process with --start puts the music at the same offset.
    const std::string late = folder.file("late.mp4");
    ASSERT_EQ(
        kazdemo({"--capture", late, "--fps", "10", "--size", "160x120", "--start", "0.5"}).status,
        0);
    EXPECT_NEAR(burstSeconds(*this, late), 0.5, 0.03);
}

double burstSeconds(KazdemoCaptureTest& test, const std::string& video) {
    const std::string raw = test.folder.file("audio.raw");
    const Outcome decode =
        test.run("/usr/bin/ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", "file:" + video, "-vn",
                                     "-ac", "1", "-ar", "8000", "-f", "s16le", raw});
    EXPECT_EQ(decode.status, 0) << decode.err;
    const std::string samples = test::readTextFile(raw);
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const int16_t value = static_cast<int16_t>(static_cast<uint8_t>(samples[i]) |
                                                   static_cast<uint8_t>(samples[i + 1]) << 8);
        if (std::abs(value) > 8000)
            return double(i / 2) / 8000.0;
    }
    return -1.0;
}

// The join trusts no range: each records how many frames it wrote, and frames missing
// anywhere (a range that failed quietly, frames left on another machine) or left from an
// earlier run fail the script before any video is written. A stand-in player writes the
// frames here, so that the gaps are where the test puts them.
TEST_F(KazdemoCaptureTest, ParallelCaptureChecksEveryFrameBeforeJoining) {
    if (!onPath("ffmpeg") || !onPath("parallel"))
        GTEST_SKIP() << "ffmpeg or parallel is not installed (scripts/install-deps)";
    // --capture DIR --fps N --size S --frames A:B DEMO; "skip" names frames it leaves out.
    const std::string fake = "#!/bin/bash\n"
                             "dir=$2 range=$8 skip=\"$(cat " +
                             folder.file("skip") +
                             ")\"\n"
                             "for ((k = ${range%:*}; k < ${range#*:}; k++)); do\n"
                             "  [[ \" $skip \" == *\" $k \"* ]] && continue\n"
                             "  cp " +
                             folder.file("template/") + FrameCapture::frameFileName(0) +
                             " \"$(printf '%sframe_%06d.png' \"$dir\" $k)\"\n"
                             "done\n";
    folder.write("fake-kazdemo", std::vector<uint8_t>(fake.begin(), fake.end()));
    {
        CaptureTarget target;
        target.path = folder.file("template/");
        target.width = target.height = 16;
        FrameCapture pictures(target);
        pictures.add(0, std::vector<uint8_t>(16 * 16 * 4, 128));
        pictures.finish();
    }
    std::filesystem::permissions(folder.file("fake-kazdemo"), std::filesystem::perms::owner_all);
    auto capture = [&](const std::string& skip, const std::string& frames,
                       std::vector<std::string> extra = {}) {
        folder.write("skip", std::vector<uint8_t>(skip.begin(), skip.end()));
        std::vector<std::string> arguments = {std::string(KAZ_SOURCE_DIR) +
                                                  "/scripts/capture-parallel",
                                              "--kazdemo",
                                              folder.file("fake-kazdemo"),
                                              "--fps",
                                              "12",
                                              "--chunk",
                                              "4",
                                              "-j",
                                              "2"};
        if (!frames.empty())
            arguments.insert(arguments.end(), {"--frames-dir", frames});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(),
                         {"--no-music", folder.file("demo"), "1", folder.file("out.mp4")});
        return run("/bin/bash", arguments);
    };
    struct Case {
        const char* what;
        std::string skip;
        const char* message;
    };
    const Case cases[] = {
        {"a range wrote nothing", "4 5 6 7",
         "frames missing before range 8:12 (frame 4 is absent)"},
        {"a frame inside a range", "2", "frames missing before range 4:8 (frame 2 is absent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frames = folder.file(std::string("frames-") + c.skip.substr(0, 1) + "/");
        const Outcome result = capture(c.skip, frames);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_THAT(result.err, HasSubstr("no video written"));
        EXPECT_FALSE(std::filesystem::exists(folder.file("out.mp4")));
    }

    // Frames of an earlier capture in the folder would be taken for this one's.
    const Outcome stale = capture("", folder.file("frames-2/"));
    EXPECT_EQ(stale.status, 2);
    EXPECT_THAT(stale.err, HasSubstr("already holds frames of an earlier capture"));

    // Machines that do not share the frame folder would each keep their frames.
    const Outcome remote = capture("", "", {"--sshlogin", ":"});
    EXPECT_EQ(remote.status, 2);
    EXPECT_THAT(remote.err, HasSubstr("--sshlogin needs --frames-dir"));

    // The demo ending inside a range is not a gap.
    const Outcome whole = capture("10 11", folder.file("frames-ok/"));
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_THAT(whole.err, HasSubstr("(10 frames, "));
}

// An interrupted video capture keeps the video of the frames drawn so far, says that it is
// incomplete and how far it got, and ends with the signal's status instead of "(done)" and 0.
// Ctrl+C in a terminal reaches the whole foreground process group: ffmpeg, in a group of its
// own, is not stopped under the player, which finishes the video itself.
TEST_F(KazdemoCaptureTest, AnInterruptedVideoIsKeptAndReportedIncomplete) {
    if (!onPath("ffmpeg") || !onPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                "SceneSetTime(0, 1000, 0, 1)\n");
    const std::string video = folder.file("cut.mp4");
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "SIGINT to the process group" : "SIGTERM to the player");
        test::SignalWhen interrupt{group ? SIGINT : SIGTERM, "captured 1 of",
                                   std::chrono::milliseconds(300)};
        interrupt.toGroup = group;
        const Outcome result = test::runProgram(
            KAZ_DEMO_EXECUTABLE,
            {"--capture", video, "--fps", "10", "--size", "64x48", folder.file("demo")},
            test::headless(), folder, std::chrono::seconds(60), interrupt);
        EXPECT_EQ(result.status, group ? 130 : 143) << result.err;
        EXPECT_THAT(result.err, HasSubstr(group ? "the capture was interrupted (SIGINT) and is "
                                                  "incomplete"
                                                : "the capture was interrupted (SIGTERM) and is "
                                                  "incomplete"));
        EXPECT_THAT(result.err, Not(HasSubstr("(done)")));
        EXPECT_THAT(result.err, Not(HasSubstr("ffmpeg")));
        const Outcome probe =
            run("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                     "stream=nb_read_frames", "-of", "csv=p=0", "file:" + video});
        ASSERT_EQ(probe.status, 0) << probe.err;
        const int frames = std::atoi(probe.out.c_str());
        EXPECT_GT(frames, 0);
        EXPECT_THAT(result.err, HasSubstr(": " + std::to_string(frames) + " of 10000 frames"));
    }
}

// A capture whose writer fails ends with status 1, never "(done)", and says how far it got:
// an encoder that stops reading after three frames or fails at the end (a stand-in ffmpeg on
// an absolute PATH entry), a frame whose file cannot be made, a read-only capture folder.
TEST_F(KazdemoCaptureTest, ACaptureWhoseWriterFailsSaysHowFarItGot) {
    // Two seconds at 10 frames/s of 64 x 48: 20 frames of 12288 bytes, more than a pipe holds.
    writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                "SceneSetTime(0, 2, 0, 1)\n");
    const std::string bin = folder.file("bin");
    std::filesystem::create_directories(bin);
    auto standIn = [&](const std::string& body) {
        const std::string text = "#!/bin/sh\n" + body;
        folder.write("bin/ffmpeg", std::vector<uint8_t>(text.begin(), text.end()));
        std::filesystem::permissions(bin + "/ffmpeg", std::filesystem::perms::owner_all);
    };
    const std::string path = bin + ":/usr/bin:/bin";
    struct Case {
        const char* what;
        std::string standIn;
        std::string capture;
        std::string messages[3];
        // How far it got, where the pipe decides the count: never all of them.
        const char* pattern;
    };
    const std::string frames = folder.file("frames/");
    const std::string readOnly = folder.file("read-only/");
    const Case cases[] = {
        {"ffmpeg exits after three frames",
         "head -c 36864 >/dev/null\nexit 1\n",
         folder.file("v.mp4"),
         {"ffmpeg stopped reading", "frames for " + folder.file("v.mp4"), "Broken pipe"},
         "ffmpeg had taken 1?[0-9] of 20 frames"},
        {"ffmpeg fails at the end",
         "cat >/dev/null\nexit 1\n",
         folder.file("v.mp4"),
         {"ffmpeg ended with status 1", "ffmpeg had taken 20 of 20 frames", "ffmpeg failed"},
         ""},
        {"a frame's name is taken by a folder",
         "",
         frames,
         {"Could not write " + frames + "frame_000003.png: Is a directory",
          "3 of 20 frames were written to " + frames, "Cannot write a frame"},
         ""},
        {"a read-only folder",
         "",
         readOnly,
         {"Could not write " + readOnly + "frame_000000.png: Permission denied",
          "0 of 20 frames were written to " + readOnly, "Cannot write a frame"},
         ""},
    };
    std::filesystem::create_directories(frames + FrameCapture::frameFileName(3));
    std::filesystem::create_directories(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standIn(c.standIn);
        std::vector<std::string> arguments = {
            "--capture", c.capture, "--fps", "10", "--size", "64x48", folder.file("demo")};
        std::string program = KAZ_DEMO_EXECUTABLE;
        // The superuser writes into any folder: run as one without that power.
        if (c.capture == readOnly && ::geteuid() == 0) {
            if (::access("/usr/bin/setpriv", X_OK) != 0) {
                ADD_FAILURE() << "running as root, a read-only folder needs setpriv (util-linux)";
                continue;
            }
            arguments.insert(arguments.begin(),
                             {"--bounding-set=-dac_override,-dac_read_search", program});
            program = "/usr/bin/setpriv";
        }
        const Outcome result = run(program, arguments, path);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("(done)")));
        for (const std::string& message : c.messages)
            EXPECT_THAT(result.err, HasSubstr(message));
        if (*c.pattern) {
            EXPECT_THAT(result.err, ContainsRegex(c.pattern));
        }
    }
    // Frames before the failing one are kept whole; the folder's own name is in the report.
    EXPECT_TRUE(std::filesystem::is_regular_file(frames + FrameCapture::frameFileName(2)));
    EXPECT_FALSE(std::filesystem::exists(frames + FrameCapture::frameFileName(4)));
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

// The music is the demo's: ffmpeg must take it as one file of a plain audio format. A "music"
// file that is an HLS playlist would pull a file from anywhere on the machine (here one beside
// the demo) into the video, whatever its own name; a concat list is refused too (ffmpeg's
// concat reader already refuses absolute and ".." names); a name like a protocol is a file.
TEST_F(KazdemoCaptureTest, MusicIsNeverReadAsAPlaylistOrAProtocol) {
    if (!onPath("ffmpeg") || !onPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    const std::string outside = folder.file("outside.mp3");
    ASSERT_EQ(run("/usr/bin/ffmpeg",
                  {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-y", "file:" + outside})
                  .status,
              0);
    const std::string mp3 = test::readTextFile(outside);
    folder.write("demo/assets/inside.mp3", std::vector<uint8_t>(mp3.begin(), mp3.end()));
    const std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + outside + "\n#EXT-X-ENDLIST\n";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"list.m3u8", playlist},
        {"music.ogg", playlist},
        {"music.wav", "ffconcat version 1.0\nfile inside.mp3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write(std::string("demo/assets/") + c.name,
                     std::vector<uint8_t>(c.content.begin(), c.content.end()));
        writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                    "SceneSetTime(0, 0.5, 0, 1) SetMusic('" +
                    std::string(c.name) + "')\n");
        const std::string video = folder.file("v.mp4");
        std::filesystem::remove(video);
        const Outcome result = kazdemo({"--capture", video, "--fps", "10", "--size", "64x48"});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("(done)")));
        EXPECT_THAT(result.err, HasSubstr("not on whitelist"));
        // Whatever is left holds no sound from outside.
        const Outcome probe =
            run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                                     "csv=p=0", "file:" + video});
        EXPECT_THAT(probe.out, Not(HasSubstr("audio")));
    }
    // Names ffmpeg would read as protocols are files of the asset folder like any other.
    for (const char* name : {"concat:a.wav|b.wav", "subfile,,start,0,end,10,,:a.wav"}) {
        SCOPED_TRACE(name);
        folder.write(std::string("demo/assets/") + name, wavBytes(1.0));
        writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                    "SceneSetTime(0, 0.5, 0, 1) SetMusic('" +
                    std::string(name) + "')\n");
        const std::string video = folder.file("v.mp4");
        const Outcome result = kazdemo({"--capture", video, "--fps", "10", "--size", "64x48"});
        EXPECT_EQ(result.status, 0) << result.err;
        const Outcome probe =
            run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                                     "csv=p=0", "file:" + video});
        EXPECT_THAT(probe.out, HasSubstr("audio"));
    }
}

// A video capture says when the music the script named is not there.
TEST_F(KazdemoCaptureTest, AVideoWithoutItsMusicFileSaysSo) {
    if (!onPath("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                "SceneSetTime(0, 0.2, 0, 1) SetMusic('gone.ogg')\n");
    const Outcome result = kazdemo({"--capture", folder.file("v.mp4"), "--size", "64x48"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("the music file assets/gone.ogg is missing; the video is "
                                      "silent"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("v.mp4")));
}

} // namespace
} // namespace KAZ
