// The live player against a fake sync-tracker editor (a TCP server of the test's own) on the
// recording window system and sound library: the editor pauses, seeks, sets keys and saves;
// the player reports its rows, holds the last frame while connected and plays on when the
// editor goes away.

#include "RecordingPlayer.h"
#include "sync/FakeEditor.h"

#include "app/LiveSync.h"
#include "app/StatusOverlay.h"
#include "platform/net/RecordingNetwork.h"
#include "platform/window/WindowSystem.h"
#include "sync/SyncTrackFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace KAZ {
namespace {

using test::FakeEditor;

class PlayerSyncTest : public test::RecordingPlayerTest {
protected:
    PlayerSyncTest() {
        // 30 s at 60 bpm and 4 rows a beat: 4 rows a second.
        writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                    "SceneSetTime(0, 30, 0, 1) SetMusic('music.ogg')\n"
                    "SetSyncTempo(60, 4)\n"
                    "SceneSync(0, 'volume', 'pulse')\n"
                    "SceneSync(0, 'glow.intensity', 'glow:kick')\n");
        useTheScratchFolder(player);
        player.options.sync = true;
        player.options.syncPort = editor.port;
    }

    // Runs the player; `step(n)` runs as the n-th pump begins (1 before the first frame),
    // `after(n)` after the n-th frame is drawn.
    void play(std::function<void(int)> step, std::function<void(uint64_t)> after) {
        int pumps = 0;
        windows.onPump = [&] { step(++pumps); };
        player.frameDrawn = after;
        EXPECT_EQ(player.run(), 0);
    }
    void quit() {
        windows.pushEvent({platform::WindowEventType::KeyDown, platform::KeyEscape, 1, false});
    }

    FakeEditor editor;
};

TEST_F(PlayerSyncTest, TheEditorPausesSeeksSetsKeysAndSaves) {
    struct Seen {
        bool paused = false;
        double time = -1.0;
        float volume = 0.0f;
        float glow = 0.0f;
    };
    std::vector<Seen> seen(16);
    std::vector<int64_t> reported;
    sound.calls.clear();
    play(
        [&](int pump) {
            switch (pump) {
            case 2:
                // The player connected in frame 1 and greeted.
                ASSERT_TRUE(editor.accept());
                EXPECT_EQ(editor.readText(19), "hello, synctracker!");
                editor.send("hello, demo!");
                // As editors do on connect: pause, and their row (10 s).
                editor.send(FakeEditor::pause(true));
                editor.send(FakeEditor::setRow(40));
                break;
            case 3:
                EXPECT_EQ(editor.readGetTrack(), "pulse");
                EXPECT_EQ(editor.readGetTrack(), "glow:kick");
                editor.send(FakeEditor::setKey(0, 0, 0.7f, 0));
                editor.send(FakeEditor::setKey(1, 40, 2.0f, 1));
                editor.send(FakeEditor::setKey(1, 44, 4.0f, 0));
                break;
            case 4:
                // Paused, no row goes to the editor.
                EXPECT_TRUE(editor.quiet());
                editor.send(FakeEditor::pause(false));
                break;
            case 6:
                reported.push_back(editor.readSetRow());
                reported.push_back(editor.readSetRow());
                editor.send(FakeEditor::saveTracks());
                // Past the end: the seek stops a frame short of it, and the demo holds there.
                editor.send(FakeEditor::setRow(1000));
                break;
            case 10:
                editor.hangUp();
                break;
            case 13:
                quit();
                break;
            default:
                break;
            }
        },
        [&](uint64_t frame) {
            if (frame < seen.size())
                seen[frame] = {player.paused, player.timeline().position(),
                               player.renderer().volumeLightIntensity,
                               player.renderer().glowIntensity};
        });
    EXPECT_TRUE(seen[2].paused);
    EXPECT_DOUBLE_EQ(seen[2].time, 10.0);
    // The keys sent in pump 3 show in frame 3, the clock standing still.
    EXPECT_TRUE(seen[3].paused);
    EXPECT_FLOAT_EQ(seen[3].volume, 0.7f);
    EXPECT_FLOAT_EQ(seen[3].glow, 2.0f);
    // Playing again: the counter moves 0.25 s (one row) a frame, and the rows go to the editor.
    EXPECT_FALSE(seen[4].paused);
    EXPECT_DOUBLE_EQ(seen[4].time, 10.25);
    EXPECT_FLOAT_EQ(seen[4].glow, 2.5f);
    EXPECT_EQ(reported, (std::vector<int64_t>{41, 42}));
    // Saved in frame 6, where the tracks' files are named after them.
    SyncTrack pulse("pulse");
    EXPECT_TRUE(loadSyncTrackFile(folder.prefix(), pulse));
    EXPECT_EQ(pulse.keys(), (std::vector<SyncKey>{{0, 0.7f, SyncInterpolation::Step}}));
    EXPECT_TRUE(std::filesystem::exists(folder.file("sync_glow-3Akick.track")));
    // Held a frame short of the end while connected.
    EXPECT_NEAR(seen[6].time, 30.0 - 1.0 / 60.0, 1e-6);
    EXPECT_NEAR(seen[9].time, 30.0 - 1.0 / 60.0, 1e-6);
    // The music followed the seeks and the pauses.
    EXPECT_THAT(sound.calls, testing::Contains("setPosition(3,10)"));
    EXPECT_THAT(sound.calls, testing::Contains("setPaused(3,1)"));
    EXPECT_THAT(sound.calls, testing::Contains("setPaused(3,0)"));
    // Once the editor is gone (pump 10) the demo plays to its end with the keys it has.
    EXPECT_FLOAT_EQ(seen[10].volume, 0.7f);
    EXPECT_TRUE(player.timeline().isFinished());
    EXPECT_EQ(player.framesDrawn, 10u);
}

TEST_F(PlayerSyncTest, WithoutAnEditorTheTrackFilesPlay) {
    SyncTrackSet saved;
    saved.track("pulse").setKey({8, 0.3f, SyncInterpolation::Step});
    saveSyncTrackFiles(folder.prefix(), saved);
    player.options.sync = false;
    std::vector<float> volumes;
    play(
        [&](int pump) {
            if (pump == 3)
                quit();
        },
        [&](uint64_t) { volumes.push_back(player.renderer().volumeLightIntensity); });
    // Rows 1 and 2 of a file whose only key is at row 8: its value from the start.
    ASSERT_GE(volumes.size(), 2u);
    EXPECT_FLOAT_EQ(volumes[0], 0.3f);

    // A broken file is an engine error naming it.
    folder.write("sync_pulse.track", {1, 0, 0, 0, 1});
    Player broken;
    useTheScratchFolder(broken);
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.run(), 1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("sync_pulse.track: truncated"));
}

TEST_F(PlayerSyncTest, WatchReloadsAChangedTrackFileAndKeepsTheLastGoodOne) {
    player.options.sync = false;
    player.options.watch = true;
    player.watchInterval = 0.0;
    std::vector<float> volumes;
    std::vector<uint32_t> failed;
    player.frameDrawn = [&](uint64_t frame) {
        volumes.push_back(player.renderer().volumeLightIntensity);
        failed.push_back(player.failedReloads);
        if (frame == 1) {
            SyncTrackSet tracks;
            tracks.track("pulse").setKey({0, 0.3f, SyncInterpolation::Step});
            saveSyncTrackFiles(folder.prefix(), tracks);
        } else if (frame == 2) {
            testing::internal::CaptureStderr();
            folder.write("sync_pulse.track", {1, 0, 0, 0, 1});
        } else {
            EXPECT_THAT(testing::internal::GetCapturedStderr(),
                        testing::HasSubstr("sync_pulse.track: truncated"));
            player.quitRequested = true;
        }
    };
    EXPECT_EQ(player.run(), 0);
    ASSERT_EQ(volumes.size(), 3u);
    // No file: the start-up value; the file's key from the reload on; a broken file is a
    // failed reload and the last good tracks play on.
    EXPECT_FLOAT_EQ(volumes[0], 0.4f);
    EXPECT_FLOAT_EQ(volumes[1], 0.3f);
    EXPECT_FLOAT_EQ(volumes[2], 0.3f);
    EXPECT_EQ(failed, (std::vector<uint32_t>{0, 0, 1}));
}

} // namespace
} // namespace KAZ

namespace KAZ {
namespace {

TEST(SyncOptionsTest, SyncTakesAnOptionalAddress) {
    const struct {
        std::vector<std::string> arguments;
        const char* host;
        uint16_t port;
        const char* folder;
    } cases[] = {
        {{"--sync"}, "127.0.0.1", 1338, ""},
        {{"--sync", "demo"}, "127.0.0.1", 1338, "demo"},
        {{"--sync", "4000", "demo"}, "127.0.0.1", 4000, "demo"},
        {{"--sync", "editor.local:1339"}, "editor.local", 1339, ""},
        {{"--sync", "[::1]:1338", "--windowed"}, "::1", 1338, ""},
        {{"demo", "--sync", "--windowed"}, "127.0.0.1", 1338, "demo"},
    };
    for (const auto& c : cases) {
        const PlayerOptions options = parsePlayerOptions(c.arguments);
        EXPECT_TRUE(options.sync);
        EXPECT_EQ(options.syncHost, c.host);
        EXPECT_EQ(options.syncPort, c.port);
        EXPECT_EQ(options.folder, c.folder);
    }
    EXPECT_THROW(parsePlayerOptions({"--sync", "70000"}), OptionError);
    EXPECT_THROW(parsePlayerOptions({"--sync", "--capture", "out/"}), OptionError);
    EXPECT_FALSE(parsePlayerOptions({}).sync);
}

TEST(SyncOptionsTest, StatusShowsRowConnectionAndTracks) {
    SyncTrackSet tracks;
    tracks.track("a");
    tracks.track("b");
    PlayerOptions options;
    platform::RecordingNetwork network;
    EXPECT_EQ(LiveSync(options, tracks, network).statusLine(10.0, 16.0),
              "sync row 160 (16 rows/s), 2 tracks, from files");
    options.sync = true;
    options.syncPort = 4000;
    EXPECT_EQ(LiveSync(options, tracks, network).statusLine(0.99, 10.0),
              "sync row 9 (10 rows/s), 2 tracks, waiting for an editor at 127.0.0.1:4000");
    PlayerStatus status;
    status.syncLine = "sync row 9";
    EXPECT_THAT(statusText(status), testing::HasSubstr("\nsync row 9\n"));
}

} // namespace
} // namespace KAZ
