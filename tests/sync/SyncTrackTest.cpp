/*
 * Checks keyframe tracks in memory and in their binary files. The first tests set keys on a track
 * and compare interpolated values, key order and the file name made from a track name. The fixture
 * tests then save track sets into a temporary folder, load them back, and feed the loader damaged
 * files, links, a directory and a FIFO. Loading has three outcomes here: keys read, false with an
 * emptied track when the file is missing, or an Exception when it is malformed or refused.
 */
#include "sync/SyncTrack.h"
#include "core/Exception.h"
#include "sync/SyncFileAccess.h"
#include "sync/SyncTrackFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace KAZ {
namespace {

using I = SyncInterpolation;

struct ValueCase {
    const char* what;
    I interpolation;
    double row;
    double expected;
};

// Keys at row 10 (value 2, the interpolation under test) and row 20 (value 6, linear).
TEST(SyncTrackTest, ValuesBeforeBetweenAndAfterTheKeys) {
    // With t = (row - 10) / 10, the expected value is 2 + 4 * f(t): f is t for Linear, t * t * (3
    // - 2t) for Smooth and t * t for Ramp. Row 12.5 gives t = 0.25, so Linear yields 3.0 and Ramp
    // 2.25. Outside the keys the nearest key's value holds, whatever the interpolation.
    const ValueCase cases[] = {
        {"step before", I::Step, 3.0, 2.0},
        {"step at first", I::Step, 10.0, 2.0},
        {"step between", I::Step, 17.5, 2.0},
        {"step at last", I::Step, 20.0, 6.0},
        {"step after", I::Step, 99.0, 6.0},
        {"linear quarter", I::Linear, 12.5, 3.0},
        {"linear half", I::Linear, 15.0, 4.0},
        {"linear fraction of a row", I::Linear, 10.25, 2.1},
        {"smooth quarter", I::Smooth, 12.5, 2.0 + 4.0 * (0.0625 * 2.5)},
        {"smooth half", I::Smooth, 15.0, 4.0},
        {"ramp quarter", I::Ramp, 12.5, 2.0 + 4.0 * 0.0625},
        {"ramp half", I::Ramp, 15.0, 3.0},
        {"ramp before", I::Ramp, -4.0, 2.0},
        {"ramp after", I::Ramp, 20.5, 6.0},
    };
    for (const ValueCase& c : cases) {
        SyncTrack track("t");
        // The later row goes in first, so the values come out right only if setKey sorts by row.
        track.setKey({20, 6.0f, I::Linear});
        track.setKey({10, 2.0f, c.interpolation});
        EXPECT_NEAR(track.valueAt(c.row), c.expected, 1e-9) << c.what;
    }
    SyncTrack empty("empty");
    EXPECT_EQ(empty.valueAt(5.0), 0.0);
    SyncTrack one("one");
    // A single key has no segment to ramp along, so its value holds on both sides.
    one.setKey({4, 7.0f, I::Ramp});
    EXPECT_EQ(one.valueAt(0.0), 7.0);
    EXPECT_EQ(one.valueAt(100.0), 7.0);
}

TEST(SyncTrackTest, KeysStaySortedOnePerRow) {
    SyncTrack track("t");
    track.setKey({8, 1.0f, I::Step});
    track.setKey({2, 2.0f, I::Step});
    track.setKey({5, 3.0f, I::Step});
    // A second key on row 5 replaces both value and interpolation. Deleting row 7 below, which has
    // no key, must change nothing.
    track.setKey({5, 4.0f, I::Linear});
    track.deleteKey(8);
    track.deleteKey(7);
    const std::vector<SyncKey> expected = {{2, 2.0f, I::Step}, {5, 4.0f, I::Linear}};
    EXPECT_EQ(track.keys(), expected);
    // Between three keys the segment is the one around floor(row).
    track.setKey({9, 10.0f, I::Step});
    // Row 7 lies halfway from row 5 to row 9, so the value is 7. The key that starts the segment
    // decides the interpolation: Linear from row 5, not Step from row 9.
    EXPECT_NEAR(track.valueAt(7.0), 4.0 + 6.0 * 0.5, 1e-9);
}

// An encoded byte becomes a dash and two uppercase hex digits. Because the slash is encoded too, a
// name such as "../x" stays a single path component even though its dots are kept.
TEST(SyncTrackTest, FileNamesEncodeEveryByteButLettersDigitsDotAndUnderscore) {
    EXPECT_EQ(syncTrackFileName("fog:distance"), "sync_fog-3Adistance.track");
    EXPECT_EQ(syncTrackFileName("a/b c.d_E9"), "sync_a-2Fb-20c.d_E9.track");
    EXPECT_EQ(syncTrackFileName("\xff"), "sync_-FF.track");
    EXPECT_EQ(syncTrackFileName("../x"), "sync_..-2Fx.track");
}

class SyncTrackFileTest : public ::testing::Test {
protected:
    // The process id and test name keep parallel runs apart; clearing the folder first removes
    // remains of an aborted run that had the same id.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kaz_sync_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before a test loads them.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::path folder;
};

TEST_F(SyncTrackFileTest, RoundTripWithTheExactBytes) {
    SyncTrackSet tracks;
    // This reference is used again after another track is added, so the set must keep references
    // to its tracks valid as it grows.
    SyncTrack& glow = tracks.track("glow:kick");
    glow.setKey({0, 1.5f, I::Smooth});
    glow.setKey({256, -2.0f, I::Ramp});
    tracks.track("empty");
    saveSyncTrackFiles(folder.string(), tracks);

    std::ifstream in(folder / "sync_glow-3Akick.track", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // Little-endian: count 2; row 0, 1.5f, 2; row 256, -2.0f, 3.
    const std::vector<uint8_t> expected = {2,    0, 0, 0, 0, 0, 0, 0, 0, 0,    0xc0,
                                           0x3f, 2, 0, 1, 0, 0, 0, 0, 0, 0xc0, 3};
    // The size is 4 bytes of count plus 9 per key (row 4, value 4, type 1), here 22. 1.5f is
    // 0x3fc00000, stored as 00 00 c0 3f.
    EXPECT_EQ(bytes, expected);
    // A track without keys still gets a file.
    EXPECT_TRUE(std::filesystem::exists(folder / "sync_empty.track"));
    // Nothing else was left behind (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2);

    SyncTrackSet again;
    SyncTrack& read = again.track("glow:kick");
    EXPECT_TRUE(loadSyncTrackFile(folder.string(), read));
    EXPECT_EQ(read.keys(), glow.keys());
    // A missing file: no keys, not an error; keys left from an earlier read go.
    SyncTrack& missing = again.track("missing");
    missing.setKey({1, 1.0f, I::Step});
    EXPECT_FALSE(loadSyncTrackFile(folder.string(), missing));
    EXPECT_TRUE(missing.empty());
}

TEST_F(SyncTrackFileTest, TracksFromTheEditorAreNotReadFromFiles) {
    SyncTrackSet tracks;
    tracks.track("a").setKey({3, 3.0f, I::Step});
    saveSyncTrackFiles(folder.string(), tracks);
    SyncTrackSet live;
    SyncTrack& a = live.track("a");
    // The flag makes loadSyncTrackFiles skip this track; otherwise the saved key at row 3 would
    // replace the one at row 1.
    a.fromEditor = true;
    a.setKey({1, 9.0f, I::Linear});
    loadSyncTrackFiles(folder.string(), live);
    EXPECT_EQ(a.keys(), (std::vector<SyncKey>{{1, 9.0f, I::Linear}}));
}

TEST_F(SyncTrackFileTest, BadFilesAreEngineErrorsNamingTheFile) {
    // Appends one 9-byte key with the value 1.0f. The row is shifted as unsigned, so -5 becomes fb
    // ff ff ff.
    auto key = [](std::vector<uint8_t>& b, int32_t row, uint8_t type) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(uint32_t(row) >> (8 * i)));
        b.insert(b.end(), {0, 0, 0x80, 0x3f, type});
    };
    std::vector<uint8_t> negative = {1, 0, 0, 0};
    key(negative, -5, 0);
    std::vector<uint8_t> unsorted = {2, 0, 0, 0};
    key(unsorted, 9, 0);
    key(unsorted, 4, 1);
    std::vector<uint8_t> repeated = {2, 0, 0, 0};
    key(repeated, 4, 0);
    key(repeated, 4, 1);
    std::vector<uint8_t> badType = {1, 0, 0, 0};
    key(badType, 2, 4);
    std::vector<uint8_t> tooLong = {1, 0, 0, 0};
    key(tooLong, 2, 0);
    tooLong.push_back(0);
    std::vector<uint8_t> truncated = {2, 0, 0, 0};
    key(truncated, 2, 0);
    // Each entry breaks one rule of the format. The count 0x7fffffff times 9 bytes does not fit in
    // 32 bits, so comparing it with the file size must not wrap. Type 4 is the first value past
    // Ramp, which is stored as 3.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "truncated"},
        {"short count", {1, 0}, "truncated"},
        {"keys missing", truncated, "truncated"},
        {"count of more keys than bytes", {0xff, 0xff, 0xff, 0x7f}, "truncated"},
        {"negative count", {0xff, 0xff, 0xff, 0xff}, "negative key count"},
        {"bytes left over", tooLong, "does not match the size"},
        {"negative row", negative, "negative row -5"},
        {"unsorted", unsorted, "not after row 9"},
        {"repeated row", repeated, "not after row 4"},
        {"interpolation 4", badType, "interpolation type 4"},
    };
    for (const auto& c : cases) {
        // The name must be the one the loader derives from track "t"; each case overwrites the
        // file of the case before.
        writeBytes("sync_t.track", c.bytes);
        SyncTrack track("t");
        try {
            loadSyncTrackFile(folder.string(), track);
            // Reached only when the load did not throw; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Exception& error) {
            EXPECT_NE(error.description.find((folder / "sync_t.track").string()), std::string::npos)
                << c.what << ": " << error.description;
            EXPECT_NE(error.description.find(c.message), std::string::npos)
                << c.what << ": " << error.description;
        }
    }
}

TEST_F(SyncTrackFileTest, OnlyPlainFilesInsideTheFolder) {
    std::vector<uint8_t> bytes;
    EXPECT_THROW(readSyncAssetFile(folder.string(), "../x", bytes, 100), Exception);
    EXPECT_THROW(readSyncAssetFile(folder.string(), "..", bytes, 100), Exception);
    EXPECT_THROW(replaceSyncAssetFile(folder.string(), "a/b", {}), Exception);
    // A link leading out of the folder is refused; one that stays inside is read, as for every
    // other file of the demo.
    const std::filesystem::path outside = folder.string() + "-outside.track";
    { std::ofstream(outside, std::ios::binary).write("\0\0\0\0", 4); }
    // The target holds a count of zero, which is a valid track, so only its place outside the
    // folder can cause the refusal.
    std::filesystem::create_symlink(outside, folder / "sync_out.track");
    SyncTrack out("out");
    EXPECT_THROW(loadSyncTrackFile(folder.string(), out), Exception);
    // This file lies beside the test folder, where TearDown does not reach.
    std::filesystem::remove(outside);
    writeBytes("target", {0, 0, 0, 0});
    std::filesystem::create_symlink("target", folder / "sync_link.track");
    SyncTrack link("link");
    EXPECT_NO_THROW(loadSyncTrackFile(folder.string(), link));
    EXPECT_TRUE(link.empty());
    std::filesystem::create_directory(folder / "sync_dir.track");
    SyncTrack dir("dir");
    EXPECT_THROW(loadSyncTrackFile(folder.string(), dir), Exception);
    // Opening a FIFO for reading normally waits for a writer, so a loader that did not guard
    // against that would hang here instead of throwing.
    ASSERT_EQ(::mkfifo((folder / "sync_fifo.track").c_str(), 0600), 0);
    SyncTrack fifo("fifo");
    EXPECT_THROW(loadSyncTrackFile(folder.string(), fifo), Exception);
    // Replacing a link replaces the link itself; its target stays as it was.
    link.setKey({1, 2.0f, I::Step});
    SyncTrackSet set;
    set.track("link").setKey({1, 2.0f, I::Step});
    saveSyncTrackFiles(folder.string(), set);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "sync_link.track"));
    // The saved track has one key and takes 13 bytes, so a write that followed the link would show
    // in the target's size.
    EXPECT_EQ(std::filesystem::file_size(folder / "target"), 4u);
}

} // namespace
} // namespace KAZ
