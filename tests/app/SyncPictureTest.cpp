// Sync tracks on the real render module (OpenGL, headless on Mesa): a key typed in the editor
// shows in the next frame, and a capture from the saved track files equals one from the keys
// the editor sent, frame for frame.

#include "FloorScene.h"
#include "app/FrameCapture.h"
#include "app/Player.h"
#include "graphics/RenderSystem.h"
#include "platform/sound/RecordingSoundLibrary.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "scene/SceneTestSupport.h"
#include "sound/SoundSystem.h"
#include "sync/FakeEditor.h"
#include "sync/SyncClient.h"
#include "sync/SyncTrackFile.h"
#include "tools/SceneFileWriter.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace KAZ {
namespace {

using test::FakeEditor;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;

// A floor lit from above, two seconds, its fade and volumetric light on tracks.
const char* const kDemo = "CreateScene() SceneLoadScene(0, 'floor.scn', 'camera')\n"
                          "SceneSetTime(0, 2, 0, 1)\n"
                          "SetSyncTempo(120, 4)\n"
                          "SceneSync(0, 'fade', 'black')\n"
                          "SceneSync(0, 'glow.intensity', 'glow')\n";

double middle(const std::vector<uint8_t>& rgba) {
    double total = 0;
    int count = 0;
    for (uint32_t y = kHeight * 9 / 20; y < kHeight * 11 / 20; ++y)
        for (uint32_t x = kWidth * 9 / 20; x < kWidth * 11 / 20; ++x, ++count)
            for (int c = 0; c < 3; ++c)
                total += rgba.at((y * kWidth + x) * 4 + c) / 3.0;
    return total / count;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SyncPictureTest : public ::testing::Test {
protected:
    SyncPictureTest() {
        SoundSystem::useLibrary(&sound);
        folder.write("floor.scn", SceneFileWriter::write(test::litFloorAt(0)));
        folder.write("white.tga", test::tgaBytes(4, 4, 0xFFFFFFFFu));
        folder.write("demo.lua", std::vector<uint8_t>(kDemo, kDemo + std::strlen(kDemo)));
    }
    ~SyncPictureTest() override {
        D3D9Device::ResetModule();
        RenderSystem::Reset();
        SoundSystem::useLibrary(nullptr);
    }

    std::unique_ptr<Player> makePlayer(PlayerOptions options) {
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        RegisterD3D9Module();
        auto player = std::make_unique<Player>();
        player->renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        player->assetFolder = folder.prefix();
        options.width = kWidth;
        options.height = kHeight;
        options.windowed = true;
        player->options = options;
        return player;
    }

    platform::RecordingSoundLibrary sound;
    test::TempFolder folder;
    FakeEditor editor;
};

TEST_F(SyncPictureTest, AKeyTypedInTheEditorShowsInTheNextFrame) {
    PlayerOptions options;
    options.sync = true;
    options.syncPort = editor.port;
    std::unique_ptr<Player> player = makePlayer(options);
    std::vector<double> levels;
    std::vector<std::vector<uint8_t>> frames;
    player->frameDrawn = [&](uint64_t count) {
        frames.push_back(static_cast<D3D9Device*>(player->device)->ReadBackBuffer());
        levels.push_back(middle(frames.back()));
        if (count == 1) {
            ASSERT_TRUE(editor.accept());
            EXPECT_EQ(editor.readText(19), "hello, synctracker!");
            editor.send("hello, demo!");
            editor.send(FakeEditor::pause(true));
        } else if (count == 2) {
            EXPECT_EQ(editor.readGetTrack(), "black");
            EXPECT_EQ(editor.readGetTrack(), "glow");
            editor.send(FakeEditor::setKey(0, 0, 1.0f, 0));
        } else if (count == 3) {
            editor.send(FakeEditor::setKey(0, 0, 0.5f, 0));
        } else if (count == 4) {
            player->quitRequested = true;
        }
    };
    // Events an earlier test in this process left queued (a quit) are not this player's.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(player->run(), 0);
    ASSERT_GE(levels.size(), 4u);
    // Frame 2: no keys yet (the script's picture); frame 3 black; frame 4 half faded.
    EXPECT_GT(levels[1], 100.0);
    EXPECT_LT(levels[2], 2.0);
    EXPECT_NEAR(levels[3], levels[1] * 0.5, levels[1] * 0.03);
    if (HasFailure())
        for (size_t i = 0; i < 4; ++i)
            stbi_write_png(("sync_key_frame_" + std::to_string(i + 1) + ".png").c_str(), kWidth,
                           kHeight, 4, frames[i].data(), kWidth * 4);
}

TEST_F(SyncPictureTest, ACaptureFromTheSavedFilesEqualsOneFromTheEditorsKeys) {
    // The keys come from the editor into the player's tracks, as with --sync.
    PlayerOptions options;
    options.capture = folder.file("live/");
    options.fps = 10;
    std::unique_ptr<Player> live = makePlayer(options);
    live->syncTracks.track("black");
    live->syncTracks.track("glow");
    {
        SyncClient client(platform::systemNetwork(), "127.0.0.1", editor.port, live->syncTracks);
        client.say = [](const std::string&) {};
        double now = 0;
        client.poll(now);
        ASSERT_TRUE(editor.accept());
        EXPECT_EQ(editor.readText(19), "hello, synctracker!");
        editor.send("hello, demo!");
        for (int i = 0; i < 200 && !client.connected(); ++i) {
            client.poll(now += 0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(editor.readGetTrack(), "black");
        EXPECT_EQ(editor.readGetTrack(), "glow");
        // Fade from black over the first second (rows 0 to 8), smooth; glow stepping up.
        editor.send(FakeEditor::setKey(0, 0, 1.0f, 2));
        editor.send(FakeEditor::setKey(0, 8, 0.0f, 0));
        editor.send(FakeEditor::setKey(1, 0, 0.5f, 0));
        editor.send(FakeEditor::setKey(1, 12, 3.0f, 3));
        editor.send(FakeEditor::setKey(1, 15, 1.0f, 0));
        for (int i = 0; i < 200 && live->syncTracks.at(1).keys().size() < 3; ++i) {
            client.poll(now += 0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(live->syncTracks.at(1).keys().size(), 3u);
        // What SAVE_TRACKS writes.
        saveSyncTrackFiles(folder.prefix(), live->syncTracks);
    }
    // The live capture takes the editor's keys, whatever the files hold.
    std::filesystem::copy(folder.file("sync_black.track"), folder.file("saved_black"));
    SyncTrackSet other;
    other.track("black").setKey({0, 0.0f, SyncInterpolation::Step});
    saveSyncTrackFiles(folder.prefix(), other);
    ASSERT_EQ(live->run(), 0);
    std::filesystem::rename(folder.file("saved_black"), folder.file("sync_black.track"));

    options.capture = folder.file("release/");
    std::unique_ptr<Player> release = makePlayer(options);
    ASSERT_EQ(release->run(), 0);
    EXPECT_EQ(release->syncTracks.at(0).keys(), live->syncTracks.at(0).keys());

    // Without tracks the demo looks otherwise: the frames compared show the keys.
    std::filesystem::remove(folder.file("sync_black.track"));
    std::filesystem::remove(folder.file("sync_glow.track"));
    options.capture = folder.file("plain/");
    ASSERT_EQ(makePlayer(options)->run(), 0);

    int differing = 0;
    for (uint64_t k = 0; k < 20; ++k) {
        const std::string name = FrameCapture::frameFileName(k);
        const std::string a = readBytes(folder.file("live/") + name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_EQ(readBytes(folder.file("release/") + name), a) << name;
        differing += readBytes(folder.file("plain/") + name) != a;
    }
    // The fade covers the first second, the glow steps from row 12 (1.5 s) on.
    EXPECT_GE(differing, 15);
}

} // namespace
} // namespace KAZ
