// Real playback through SDL2_mixer. SDL's disk audio driver writes the mixed output (16-bit
// stereo at the mixing rate) to a file, which the tests read back.
#include "sound/MusicStream.h"
#include "sound/SoundSystem.h"

#include "core/AssetFolder.h"
#include "core/Exception.h"
#include "platform/sound/SoundLibrary.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KAZ::AssetFolder;
using KAZ::MusicChannel;
using KAZ::MusicStream;
using KAZ::SoundSystem;

// The tone files use the same rate that the tests pass to init, so the output can be compared with
// the file sample by sample.
constexpr int kRate = 44100;
constexpr int kOutputFrameBytes = 4; // 16-bit stereo

// Writes the low byte first whatever the host's byte order, as WAV requires: 0x1234 becomes 34 12.
void put16(std::ofstream& out, uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}
void put32(std::ofstream& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// A mono 16-bit PCM WAV file holding a sine tone; returns its samples.
std::vector<int16_t> writeToneWav(const fs::path& path, double frequency, double amplitude,
                                  double seconds) {
    const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
    std::vector<int16_t> samples;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 2 bytes a frame. Two seconds are 88200 frames, so 176436.
    put32(out, 36 + frames * 2);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, kRate);
    // Bytes per second, then bytes per frame and bits per sample. They must agree with each other:
    // one channel of 16 bits is 2 bytes a frame.
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = amplitude * std::sin(2.0 * M_PI * frequency * i / kRate);
        // An amplitude of 0.5 peaks near 16384, half of the 16-bit range. Amplitudes above 1 would
        // not fit the cast.
        samples.push_back(static_cast<int16_t>(std::lround(s * 32767.0)));
        put16(out, static_cast<uint16_t>(samples.back()));
    }
    return samples;
}

std::vector<int16_t> readLeftChannel(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> left;
    // Takes the first two bytes of every four-byte frame and skips the right channel. An
    // incomplete frame at the end is dropped. The casts to uint8_t stop a negative char from
    // spreading its sign into the high byte.
    for (size_t i = 0; i + kOutputFrameBytes <= bytes.size(); i += kOutputFrameBytes)
        left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    return left;
}

// Runs each test against the disk driver with an output file of its own, so what was played can be
// measured afterwards.
class PlaybackTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("kaz_sound_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        output = dir / "output.raw";
        // Has to come before a test calls init, because the environment is read when the audio
        // starts.
        useDiskOutput(output.string());
        SoundSystem::useLibrary(nullptr);
    }
    void TearDown() override {
        // Shut down first, since the device still has the output file open in the directory that
        // is removed below.
        SoundSystem::shutdown();
        // Leaves later tests in this process with a driver that does not write to the deleted
        // directory.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Read by SDL when the sound system starts its audio.
    static void useDiskOutput(const std::string& file) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }

    // Waits until the audio thread has written `seconds` more output than `fromBytes`.
    void waitForOutput(uintmax_t fromBytes, double seconds) {
        // Cut to whole frames before the multiplication, so the target is a multiple of 4 bytes:
        // 0.4 seconds are 17640 frames or 70560 bytes.
        const uintmax_t target =
            fromBytes + static_cast<uintmax_t>(seconds * kRate) * kOutputFrameBytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (outputBytes() < target) {
            // Ends the wait after ten seconds instead of hanging when the audio thread stalls. The
            // ASSERT leaves only this helper, so the test itself runs on.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the audio thread wrote only " << outputBytes() << " bytes";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    uintmax_t outputBytes() const {
        std::error_code ec;
        const uintmax_t size = fs::file_size(output, ec);
        // A file that does not exist yet counts as 0 bytes, so waiting can begin before the driver
        // has created it.
        return ec ? 0 : size;
    }

    fs::path dir;
    fs::path output;
};

TEST_F(PlaybackTest, AToneIsMixedAtFullVolumeAndItsFrequency) {
    const fs::path tone = dir / "tone.wav";
    const std::vector<int16_t> written = writeToneWav(tone, 1000.0, 0.5, 2.0);

    SoundSystem* sound = SoundSystem::instance();
    sound->init("", 44100, 16, true);
    EXPECT_FALSE(sound->hardware3D); // no hardware 3D mixing on this path
    MusicStream music;
    music.open(tone.string(), sound);
    ASSERT_TRUE(music.isOpen());
    music.setLoop(false);
    // Taken before play, so the wait covers output written from this moment on and not what the
    // open device wrote earlier.
    const uintmax_t before = outputBytes();
    MusicChannel channel = music.play();
    EXPECT_EQ(channel.channel, 0);
    waitForOutput(before, 0.4);
    channel.stop();
    music.close();
    SoundSystem::shutdown(); // closes the device, which flushes the file

    const std::vector<int16_t> left = readLeftChannel(output);
    // The device writes silence before the tone begins, so the comparison starts at the first
    // non-zero sample.
    size_t first = 0;
    while (first < left.size() && left[first] == 0)
        ++first;
    ASSERT_LT(first, left.size()) << "the output is silent";
    // About 0.19 seconds, well inside the 0.4 seconds waited for.
    const size_t frames = 8192;
    ASSERT_GE(left.size(), first + frames) << "too little tone in the output";

    // Counts only the steps from negative to non-negative, one for each period of the sine.
    int crossings = 0;
    for (size_t i = first + 1; i < first + frames; ++i)
        if (left[i - 1] < 0 && left[i] >= 0)
            ++crossings;
    // The 8192 samples span 8191 intervals. A 1000 Hz tone gives 185 or 186 crossings, so 996.0 or
    // 1001.4 Hz. One crossing is worth about 5.4 Hz, and the tolerance of 15 allows for that step.
    const double frequency = crossings * static_cast<double>(kRate) / (frames - 1);
    EXPECT_NEAR(frequency, 1000.0, 15.0);

    // Volume 256 is full volume: the mix is the file's tone itself (the first sample of the
    // file is 0, so the output's first non-zero sample is the file's second one), give or take
    // SDL's rounding when it turns mono into stereo. 255 would scale every sample by 127/128.
    int worst = 0;
    for (size_t i = 0; i + 1 < frames; ++i)
        worst = std::max(worst, std::abs(left[first + i] - written[i + 1]));
    // At a scale of 127/128 a peak near 16384 would come out about 128 lower, far beyond this
    // limit.
    EXPECT_LE(worst, 2);
}

TEST_F(PlaybackTest, TheMusicPositionFollowsPlaybackAndCanBeMoved) {
    const fs::path tone = dir / "tone.wav";
    writeToneWav(tone, 440.0, 0.5, 3.0);
    SoundSystem* sound = SoundSystem::instance();
    sound->init("", 44100, 16, true);
    MusicStream music;
    music.open(tone.string(), sound);
    ASSERT_TRUE(music.isOpen());
    EXPECT_LT(MusicChannel().position(), 0.0); // a stream that did not start
    MusicChannel channel = music.play();
    waitForOutput(outputBytes(), 0.3);
    const double early = channel.position();
    EXPECT_GT(early, 0.0);
    // The upper bound matters for the seek below: playback had not reached 2.0 by itself, so a
    // position past it comes from setPosition.
    EXPECT_LT(early, 2.0);

    // A whole second: SDL_mixer 2.6 seeks WAV files to whole seconds only (Ogg to the sample).
    EXPECT_TRUE(channel.setPosition(2.0));
    waitForOutput(outputBytes(), 0.1);
    EXPECT_GE(channel.position(), 2.0);
    // The file is three seconds long, so a later position would lie past its end.
    EXPECT_LE(channel.position(), 3.0);

    channel.stop();
    // After stop the handle behaves like one that never started: a negative position, and seeking
    // is refused.
    EXPECT_LT(channel.position(), 0.0);
    EXPECT_FALSE(channel.setPosition(1.0));
    music.close();
}

// A demo's music is opened by the player inside the asset folder and handed to the library as
// the open file: it plays and seeks as from a path; a FIFO or a link out of the folder is
// refused at once, with the reason.
TEST_F(PlaybackTest, ADemosMusicIsReadThroughTheConfinedOpen) {
    fs::create_directories(dir / "assets");
    writeToneWav(dir / "assets" / "tone.wav", 440.0, 0.5, 3.0);
    writeToneWav(dir / "outside.wav", 440.0, 0.5, 1.0);
    fs::create_symlink(dir / "outside.wav", dir / "assets" / "out.wav");
    // Nothing ever writes to this FIFO. An ordinary blocking open for reading would wait for a
    // writer and hang the test.
    ASSERT_EQ(::mkfifo((dir / "assets" / "fifo.wav").c_str(), 0644), 0);
    const AssetFolder assets((dir / "assets").string() + "/");
    SoundSystem* sound = SoundSystem::instance();
    sound->init("", 44100, 16, true);

    MusicStream music;
    music.open(assets, "tone.wav", sound);
    ASSERT_TRUE(music.isOpen());
    MusicChannel channel = music.play();
    waitForOutput(outputBytes(), 0.2);
    EXPECT_GT(channel.position(), 0.0);
    EXPECT_TRUE(channel.setPosition(2.0));
    waitForOutput(outputBytes(), 0.1);
    EXPECT_GE(channel.position(), 2.0);
    channel.stop();

    for (const auto& [name, reason] :
         {std::pair<const char*, const char*>{"fifo.wav", "a FIFO, not a regular file"},
          {"out.wav", "outside the asset folder"},
          {"../outside.wav", "outside the asset folder"}}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        // Opens on the object that has just played tone.wav, without a close in between. A refused
        // open must not leave the earlier stream in place, hence the isOpen check.
        music.open(assets, name, sound);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(music.isOpen());
        EXPECT_NE(
            err.find("KAZSound: cannot open music \"" + assets.display(name) + "\": " + reason),
            std::string::npos)
            << err;
    }
}

// One unusable music file: what to put at the path, and the reason that the error message must
// give.
struct BadMusicCase {
    const char* name;
    const char* fileName;
    std::optional<std::string> contents; // none: no file at all, or a folder
    bool folder;
    const char* reason;
};

// Found by GoogleTest through the argument type, so a failure names the case instead of dumping
// its bytes.
void PrintTo(const BadMusicCase& c, std::ostream* os) {
    *os << c.name;
}

class BadMusicTest : public PlaybackTest, public testing::WithParamInterface<BadMusicCase> {};

TEST_P(BadMusicTest, SaysSoOnceWithTheReasonAndTheOutputStaysSilent) {
    SoundSystem* sound = SoundSystem::instance();
    sound->init("", 44100, 16, true);
    const std::string path = (dir / GetParam().fileName).string();
    // Contents take precedence over the folder flag. With neither, nothing is created and the path
    // stays missing.
    if (GetParam().contents)
        std::ofstream(path, std::ios::binary) << *GetParam().contents;
    else if (GetParam().folder)
        fs::create_directory(path);

    // Captures everything up to close, so a repeated message from play, stop or close would be
    // counted too.
    testing::internal::CaptureStderr();
    MusicStream music;
    music.open(path, sound);
    music.setLoop(false);
    const uintmax_t before = outputBytes();
    MusicChannel channel = music.play();
    // The device keeps writing although no music plays, which gives the silence check below
    // something to read.
    waitForOutput(before, 0.2);
    channel.stop();
    music.close();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(music.isOpen());
    EXPECT_EQ(channel.channel, -1);
    const std::string expected =
        "KAZSound: cannot open music \"" + path + "\": " + GetParam().reason;
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    // First and last match are the same place only if the text occurs once. The check above has
    // already ruled out that it is absent.
    EXPECT_EQ(err.find("KAZSound"), err.rfind("KAZSound")) << "said more than once: " << err;

    SoundSystem::shutdown();
    const std::vector<int16_t> left = readLeftChannel(output);
    // Without this, an empty output would pass the loop below without a single comparison.
    ASSERT_FALSE(left.empty());
    for (int16_t s : left)
        ASSERT_EQ(s, 0);
}

// The truncated WAV passes its length of 16 explicitly, because the string holds zero bytes and
// would otherwise end after five characters. It stops right after the format chunk's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadMusicTest,
    testing::Values(
        BadMusicCase{"Missing", "music.ogg", std::nullopt, false, "No such file or directory"},
        BadMusicCase{"Folder", "assets/", std::nullopt, true, "it is a folder, not a music file"},
        BadMusicCase{"NotMusic", "music.ogg", "this is not music, just text", false,
                     "Not an Ogg Vorbis audio stream"},
        BadMusicCase{"TruncatedWav", "music.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false,
                     "Bad WAV file (no FMT chunk)"}),
    [](const testing::TestParamInfo<BadMusicCase>& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, DriversAreSdlOutputDevicesMatchedByName) {
    auto& library = SoundSystem::library();
    SoundSystem* sound = SoundSystem::instance();
    ASSERT_GE(library.getNumDrivers(), 2); // the default output and the disk device
    EXPECT_EQ(library.getDriverName(0), "Default output");
    // The second 0 asks for playback devices, not capture. The library puts its default entry
    // first, so SDL's device 0 is the library's driver 1.
    const std::string device = SDL_GetAudioDeviceName(0, 0);
    EXPECT_EQ(library.getDriverName(1), device);
    // Starts with all bits set, so the 0 expected below proves that the call wrote the value.
    uint32_t caps = 0xffffffffu;
    EXPECT_TRUE(library.getDriverCaps(1, &caps));
    EXPECT_EQ(caps, 0u);

    EXPECT_THROW(sound->init("No such device", 44100, 16, false), KAZ::Exception);
    // The same object must still accept a valid name after the failed attempt above.
    sound->init(device, 44100, 16, true);
    EXPECT_FALSE(sound->hardware3D);
    const uintmax_t before = outputBytes();
    waitForOutput(before, 0.05); // the named device is open and being written
}

// One way for the audio output to fail, given by the two environment values that SDL reads at
// start-up.
struct NoDeviceCase {
    const char* name;
    const char* driver;
    const char* diskFile;
};

void PrintTo(const NoDeviceCase& c, std::ostream* os) {
    *os << c.name;
}

class NoDeviceTest : public PlaybackTest, public testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoDeviceTest, InitFallsBackToTheDummyDriverAndPlaysSilently) {
    // Replaces what SetUp chose, and must come before init for the same reason.
    setenv("SDL_AUDIODRIVER", GetParam().driver, 1);
    setenv("SDL_DISKAUDIOFILE", GetParam().diskFile, 1);
    const fs::path tone = dir / "tone.wav";
    writeToneWav(tone, 440.0, 0.5, 0.2);

    testing::internal::CaptureStderr();
    SoundSystem* sound = SoundSystem::instance();
    EXPECT_NO_THROW(sound->init("", 44100, 16, true));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(SDL_GetCurrentAudioDriver(), nullptr);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    EXPECT_NE(err.find("KAZSound: no audio output, running without sound"), std::string::npos)
        << err;

    MusicStream music;
    // Without a device the stream still opens and gets channel 0, so callers need no separate path
    // for silence.
    music.open(tone.string(), sound);
    EXPECT_TRUE(music.isOpen());
    MusicChannel channel = music.play();
    EXPECT_EQ(channel.channel, 0);
    channel.stop();
    music.close();
}

// The first case fails when SDL looks for the driver. In the second the disk driver exists, but
// its output file lies in a directory that does not, so opening the device fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoDeviceTest,
    testing::Values(NoDeviceCase{"DriverDoesNotStart", "no-such-audio-driver", ""},
                    NoDeviceCase{"DeviceDoesNotOpen", "disk", "/nonexistent-dir/output.raw"}),
    [](const testing::TestParamInfo<NoDeviceCase>& info) { return std::string(info.param.name); });

} // namespace
