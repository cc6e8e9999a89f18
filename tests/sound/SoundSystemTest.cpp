/*
 * Pins down the exact calls, with their arguments and order, that SoundSystem and MusicStream send
 * to a sound library. A recording library stands in for the real one: the fixture installs it
 * before a test and detaches it afterwards. Tests set the recorder's drivers or results, drive the
 * sound classes, then compare the recorded text with the expected list. The installed library and
 * the SoundSystem instance are shared by all tests, so neither may be left behind.
 */
#include "sound/SoundSystem.h"
#include "sound/MusicStream.h"

#include "core/Exception.h"
#include "platform/sound/RecordingSoundLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KAZ::MusicChannel;
using KAZ::MusicStream;
using KAZ::SoundSystem;
using KAZ::platform::RecordingSoundLibrary;
using Calls = std::vector<std::string>;

class SoundFixture : public testing::Test {
protected:
    void SetUp() override { SoundSystem::useLibrary(&library); }
    // Shutdown comes first because it may still send close() to the recorder. The recorder is a
    // member and dies with the fixture, so leaving it installed would give the next test a
    // dangling pointer.
    void TearDown() override {
        SoundSystem::shutdown();
        SoundSystem::useLibrary(nullptr);
    }

    // The calls after the given number of leading ones.
    Calls callsAfter(size_t skip) const {
        // The count must not exceed the number of recorded calls, or the range would start past
        // its end.
        return Calls(library.calls.begin() + static_cast<std::ptrdiff_t>(skip),
                     library.calls.end());
    }

    RecordingSoundLibrary library;
};

using SoundSystemTest = SoundFixture;

// Two requests for the instance leave one setOutput(2), so the output is chosen on creation and
// not on each access.
TEST_F(SoundSystemTest, FirstInstanceChoosesTheOutputOnce) {
    SoundSystem* first = SoundSystem::instance();
    EXPECT_EQ(SoundSystem::instance(), first);
    EXPECT_EQ(library.calls, Calls{"setOutput(2)"});
    EXPECT_FALSE(first->hardware3D);
}

struct InitCase {
    const char* name;
    std::vector<RecordingSoundLibrary::Driver> drivers;
    std::string driverName;
    bool want3D;
    Calls expected; // after setOutput
    bool hardware3D;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

class SoundSystemInitTest : public SoundFixture, public testing::WithParamInterface<InitCase> {};

TEST_P(SoundSystemInitTest, CallsTheLibraryInOrderWithTheApplicationsValues) {
    const InitCase& c = GetParam();
    library.drivers = c.drivers;
    SoundSystem* sound = SoundSystem::instance();
    sound->init(c.driverName, 44100, 16, c.want3D);
    EXPECT_EQ(callsAfter(1), c.expected);
    EXPECT_EQ(sound->hardware3D, c.hardware3D);
}

// The number beside each name holds its capability bits. Both entries count as 3D hardware, since
// each has 0x1 together with 0x2 or 0x10.
const std::vector<RecordingSoundLibrary::Driver> kTwoDrivers = {{"Default output", 0x1 | 0x2},
                                                                {"Second", 0x1 | 0x10}};
const Calls kInitTail = {"setMixer(0)", "init(44100,16,0)"};

// Takes head by value so that it can append to its own copy. For example, {"setDriver(0)"} joined
// with kInitTail gives three calls, ending in init(44100,16,0).
Calls concat(Calls head, const Calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A name is searched from index 0 up to the first match, so "B" among A, B, B stops at index 1.
// Asking for 3D with a name repeats the search, once for the capabilities and once for the driver
// choice. The bits must hold 0x1 with an extension bit: 0x1 alone and 0x2 | 0x10 both give false.
// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSystemInitTest,
    testing::Values(
        InitCase{"EmptyNameWithout3DQueriesNothing", kTwoDrivers, "", false,
                 concat({"setDriver(0)"}, kInitTail), false},
        InitCase{"EmptyNameWith3DReadsCapsOfDriver0", kTwoDrivers, "", true,
                 concat({"getDriverCaps(0,0)", "setDriver(0)"}, kInitTail), true},
        InitCase{
            "NamedDriverLooksUpTwiceWhen3D", kTwoDrivers, "Second", true,
            concat({"getNumDrivers()", "getDriverName(0)", "getDriverName(1)", "getDriverCaps(1,0)",
                    "getNumDrivers()", "getDriverName(0)", "getDriverName(1)", "setDriver(1)"},
                   kInitTail),
            true},
        InitCase{"NamedDriverWithout3DSkipsCaps", kTwoDrivers, "Second", false,
                 concat({"getNumDrivers()", "getDriverName(0)", "getDriverName(1)", "setDriver(1)"},
                        kInitTail),
                 false},
        InitCase{"FirstOfTwoEqualNamesWins",
                 {{"A", 0}, {"B", 0}, {"B", 0}},
                 "B",
                 false,
                 concat({"getNumDrivers()", "getDriverName(0)", "getDriverName(1)", "setDriver(1)"},
                        kInitTail),
                 false},
        InitCase{"HardwareWithoutExtensionsIsNot3D",
                 {{"D", 0x1}},
                 "",
                 true,
                 concat({"getDriverCaps(0,0)", "setDriver(0)"}, kInitTail),
                 false},
        InitCase{"ExtensionsWithoutHardwareAreNot3D",
                 {{"D", 0x2 | 0x10}},
                 "",
                 true,
                 concat({"getDriverCaps(0,0)", "setDriver(0)"}, kInitTail),
                 false},
        InitCase{"HardwareWithThirdExtensionsIs3D",
                 {{"D", 0x1 | 0x10 | 0x4}},
                 "",
                 true,
                 concat({"getDriverCaps(0,0)", "setDriver(0)"}, kInitTail),
                 true}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

struct UnknownDriverCase {
    const char* name;
    // Decides which of the two searches fails: the one for the capabilities when true, the one for
    // the driver choice when false.
    bool want3D;
    const char* description;
};

void PrintTo(const UnknownDriverCase& c, std::ostream* os) {
    *os << c.name;
}

class SoundSystemUnknownDriverTest : public SoundFixture,
                                     public testing::WithParamInterface<UnknownDriverCase> {};

TEST_P(SoundSystemUnknownDriverTest, ThrowsDriverNotFoundBeforeInitialising) {
    library.drivers = kTwoDrivers;
    SoundSystem* sound = SoundSystem::instance();
    try {
        // Names compare byte for byte: a different case does not match.
        sound->init("second", 44100, 16, GetParam().want3D);
        FAIL() << "no exception";
    } catch (const KAZ::Exception& e) {
        EXPECT_EQ(e.module, "KAZSound (SoundSystem)");
        EXPECT_EQ(e.error, "Driver not found");
        EXPECT_EQ(e.description, GetParam().description);
    }
    // Both names were read once and the search ended there, so neither setDriver nor init
    // followed, whichever search it was.
    EXPECT_EQ(callsAfter(1), (Calls{"getNumDrivers()", "getDriverName(0)", "getDriverName(1)"}));
    EXPECT_FALSE(sound->hardware3D);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSystemUnknownDriverTest,
    testing::Values(UnknownDriverCase{"FromTheCapabilityTest", true,
                                      "The driver requested is not a valid drivers"},
                    UnknownDriverCase{"FromTheDriverChoice", false,
                                      "The driver requested to initialize the sound system is "
                                      "not a valid drivers"}),
    [](const testing::TestParamInfo<UnknownDriverCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(SoundSystemTest, ListenerAndUpdateReachTheLibraryOnlyWithHardware3D) {
    const float position[3] = {1, 2, 3};
    const float forward[3] = {4, 5, 6};
    const float up[3] = {7, 8, 9};

    library.drivers = {{"Plain", 0x1}};
    SoundSystem* sound = SoundSystem::instance();
    sound->init("", 44100, 16, true);
    const size_t afterInit = library.calls.size();
    sound->setListener(position, forward, up);
    sound->update();
    EXPECT_EQ(callsAfter(afterInit), Calls{});

    // The shutdown lets the next instance start afresh with the new drivers. Clearing the list
    // afterwards also drops the close() it recorded.
    SoundSystem::shutdown();
    library.calls.clear();
    library.drivers = {{"3D", 0x1 | 0x2}};
    sound = SoundSystem::instance();
    sound->init("", 44100, 16, true);
    const size_t after3DInit = library.calls.size();
    sound->setListener(position, forward, up);
    sound->update();
    // The values arrive as position, three zeros that none of the arguments supply, forward, then
    // up.
    EXPECT_EQ(callsAfter(after3DInit),
              (Calls{"setListenerAttributes(1,2,3,0,0,0,4,5,6,7,8,9)", "update()"}));
}

TEST_F(SoundSystemTest, ShutdownClosesOnceAndANewInstanceChoosesTheOutputAgain) {
    SoundSystem::shutdown(); // no instance yet: nothing to close
    SoundSystem::instance()->init("", 44100, 16, false);
    SoundSystem::shutdown();
    SoundSystem::shutdown();
    // Three shutdowns leave a single close(): the first had no instance and the last found it
    // already gone.
    EXPECT_EQ(library.calls, (Calls{"setOutput(2)", "setDriver(0)", "setMixer(0)",
                                    "init(44100,16,0)", "close()"}));

    SoundSystem::instance();
    EXPECT_EQ(library.calls.back(), "setOutput(2)");
}

using MusicStreamTest = SoundFixture;

TEST_F(MusicStreamTest, OpenLoopPlayStopCloseInOrderWithTheirValues) {
    library.nextStream = 7;
    MusicStream music;
    // The argument is evaluated first, so its setOutput(2) is the leading call skipped at the end.
    music.open("assets/music.ogg", SoundSystem::instance());
    EXPECT_TRUE(music.isOpen());
    music.setLoop(false);
    music.setLoop(true);
    MusicChannel channel = music.play();
    EXPECT_EQ(channel.channel, 3);
    channel.stop();
    music.close();
    music.close();
    EXPECT_FALSE(music.isOpen());
    // setLoop(false) gives mode 1 and setLoop(true) mode 2. Playing unpauses the channel it got,
    // 3, and sets its volume. The second close() adds nothing because the stream is no longer
    // open.
    EXPECT_EQ(callsAfter(1), (Calls{"streamOpen(assets/music.ogg,1,0,0)", "streamSetMode(7,1)",
                                    "streamSetMode(7,2)", "streamPlay(-1,7)", "setPaused(3,0)",
                                    "setVolume(3,256)", "stopSound(3)", "streamClose(7)"}));
}

TEST_F(MusicStreamTest, AFileThatDoesNotOpenLeavesEverythingElseSilent) {
    library.streamsOpen = false;
    {
        MusicStream music;
        music.open("assets/", nullptr);
        EXPECT_FALSE(music.isOpen());
        music.setLoop(false);
        MusicChannel channel = music.play();
        EXPECT_EQ(channel.channel, -1);
        channel.stop();
        music.close();
    }
    // Compared after the inner block, so a call made by the destructor would show up as well.
    EXPECT_EQ(library.calls, Calls{"streamOpen(assets/,1,0,0)"});
}

TEST_F(MusicStreamTest, AStreamThatDoesNotStartGetsNoPauseVolumeOrStop) {
    // Makes the library report that no channel was started. play() passes the -1 on, and stop()
    // treats it as nothing to stop.
    library.playChannel = -1;
    MusicStream music;
    music.open("a.ogg", nullptr);
    MusicChannel channel = music.play();
    channel.stop();
    // Taken while music is still alive, so its streamClose is not in the list yet.
    EXPECT_EQ(library.calls, (Calls{"streamOpen(a.ogg,1,0,0)", "streamPlay(-1,1)"}));
}

TEST_F(MusicStreamTest, DestructionAndReopeningCloseTheOpenStream) {
    {
        MusicStream music;
        music.open("a.ogg", nullptr);
        music.open("b.ogg", nullptr);
    }
    // The second open closes stream 1 before opening the next, or handle 1 would be lost. The
    // destructor closes stream 2.
    EXPECT_EQ(library.calls, (Calls{"streamOpen(a.ogg,1,0,0)", "streamClose(1)",
                                    "streamOpen(b.ogg,1,0,0)", "streamClose(2)"}));
}

TEST(DefaultStateTest, AChannelThatNeverPlayedStopsNothing) {
    MusicChannel channel;
    EXPECT_EQ(channel.channel, -1);
    channel.stop(); // no library behind it: must not crash
}

} // namespace
