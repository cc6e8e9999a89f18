// Frames of a running demo on the real render module (OpenGL, headless on Mesa), read back
// while the player plays: the picture comes from the scene file's camera, and the fade overlay
// darkens it.

#include "FloorScene.h"
#include "TestOutput.h"
#include "app/Player.h"
#include "graphics/RenderSystem.h"
#include "platform/sound/RecordingSoundLibrary.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "scene/SceneTestSupport.h"
#include "sound/SoundSystem.h"
#include "tools/SceneFileWriter.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace KAZ {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

class PlayerPictureTest : public ::testing::Test {
protected:
    PlayerPictureTest() {
        SoundSystem::useLibrary(&sound);
        // Far from the origin, so that the start-up view (from (100, 100, 100) toward the
        // origin, 2000 deep) cannot see it: only the scene's camera can.
        folder.write("floor.scn", SceneFileWriter::write(test::litFloorAt(5000)));
        folder.write("white.tga", test::tgaBytes(4, 4, 0xFFFFFFFFu));
    }
    ~PlayerPictureTest() override {
        D3D9Device::ResetModule();
        RenderSystem::Reset();
        SoundSystem::useLibrary(nullptr);
    }

    // Plays `script` and returns the third frame drawn; the player is told to quit then.
    std::vector<uint8_t> thirdFrame(const std::string& script) {
        folder.write("demo.lua", std::vector<uint8_t>(script.begin(), script.end()));
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        RegisterD3D9Module();
        Player player;
        player.renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        player.assetFolder = folder.prefix();
        std::vector<uint8_t> frame;
        player.frameDrawn = [&](uint64_t count) {
            if (count != 3)
                return;
            frame = static_cast<D3D9Device*>(player.device)->ReadBackBuffer();
            platform::windowSystem().postQuit();
        };
        EXPECT_EQ(player.run(), 0);
        EXPECT_EQ(player.framesDrawn, 4u);
        return frame;
    }

    static double mean(const std::vector<uint8_t>& rgba, int left, int top, int right, int bottom) {
        double total = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                for (int c = 0; c < 3; ++c)
                    total += rgba.at((static_cast<size_t>(y) * kWidth + x) * 4 + c);
        return total / ((right - left) * (bottom - top));
    }

    static std::string save(const std::vector<uint8_t>& rgba, const std::string& name) {
        const std::string path = test::testOutputFile(name + ".png");
        stbi_write_png(path.c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4);
        return path;
    }

    platform::RecordingSoundLibrary sound;
    test::TempFolder folder;
};

TEST_F(PlayerPictureTest, FrameShowsTheSceneThroughItsCameraAndTheFadeDarkensIt) {
    const char* scene = "CreateScene() SceneLoadScene(0, 'floor.scn', 'camera')\n"
                        "SceneSetTime(0, 1000, 0, 1)\n";
    const std::vector<uint8_t> shown = thirdFrame(std::string(scene));
    ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight * 4);
    const std::string png = save(shown, "player_scene_frame");
    // The light stands over the middle of the floor, in the middle of the picture; the top
    // rows show only the background beyond the floor.
    const double centre = mean(shown, 390, 290, 410, 310);
    const double top = mean(shown, 0, 0, kWidth, 20);
    EXPECT_GT(centre, 150) << png;
    EXPECT_GT(centre, top + 100) << png;

    // Fading in over 1000 s: the third frame is as good as black all over (the overlay's alpha
    // is stored in 8 bits, so the brightest spot may keep a step of its brightness).
    const std::vector<uint8_t> faded =
        thirdFrame(std::string(scene) + "SceneSetFades(0, 1000, 0)\n");
    ASSERT_EQ(faded.size(), shown.size());
    const std::string fadedPng = save(faded, "player_faded_frame");
    EXPECT_LT(mean(faded, 390, 290, 410, 310), centre / 50) << fadedPng;
    EXPECT_LT(mean(faded, 0, 0, kWidth, kHeight), 3) << fadedPng;
}

// --watch on the real device: a shader that stops compiling is reported and the picture stays
// as it was; once the shader is mended and the floor's texture turned red, the reloaded demo
// shows a red floor from the same camera.
TEST_F(PlayerPictureTest, WatchKeepsThePictureThroughABrokenShaderAndShowsTheNewTexture) {
    const std::filesystem::path shaders = folder.file("shaders");
    std::filesystem::copy(std::string(KAZ_SOURCE_DIR) + "/shaders", shaders);
    const std::filesystem::path lighting = shaders / "perpixel.sh";
    const std::string goodShader = [&] {
        std::ifstream in(lighting, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto writeShader = [&](const std::string& text) {
        std::ofstream(lighting, std::ios::binary | std::ios::trunc) << text;
    };
    const std::string script = "CreateScene() SceneLoadScene(0, 'floor.scn', 'camera')\n"
                               "SceneSetTime(0, 1000, 0, 1)\n";
    folder.write("demo.lua", std::vector<uint8_t>(script.begin(), script.end()));
    RenderSystem::Reset();
    D3D9Device::ResetModule();
    RegisterD3D9Module();
    Player player;
    player.renderer().shaderFolder = shaders.string() + "/";
    player.assetFolder = folder.prefix();
    player.options.watch = true;
    player.watchInterval = 0.0;
    std::vector<std::vector<uint8_t>> frames;
    player.frameDrawn = [&](uint64_t count) {
        frames.push_back(static_cast<D3D9Device*>(player.device)->ReadBackBuffer());
        if (count == 1) {
            writeShader(goodShader + "\nfloat4 broken( { return 0; }\n");
        } else if (count == 2) {
            writeShader(goodShader);
            folder.write("white.tga", test::tgaBytes(4, 4, 0xFFFF0000u)); // red
        } else {
            platform::windowSystem().postQuit();
        }
    };
    EXPECT_EQ(player.run(), 0);
    EXPECT_EQ(player.failedReloads, 1u);
    EXPECT_EQ(player.reloads, 1u);
    ASSERT_EQ(frames.size(), 4u);
    const std::string before = save(frames[0], "player_watch_before");
    const std::string kept = save(frames[1], "player_watch_kept");
    const std::string reloaded = save(frames[2], "player_watch_reloaded");
    auto channel = [](const std::vector<uint8_t>& rgba, int c) {
        double total = 0;
        for (int y = 290; y < 310; ++y)
            for (int x = 390; x < 410; ++x)
                total += rgba.at((static_cast<size_t>(y) * kWidth + x) * 4 + c);
        return total / 400;
    };
    EXPECT_GT(mean(frames[0], 390, 290, 410, 310), 150) << before;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channel(frames[1], c), channel(frames[0], c), 2.0) << kept;
    EXPECT_GT(channel(frames[2], 0), 150) << reloaded;
    EXPECT_LT(channel(frames[2], 1), 20) << reloaded;
    EXPECT_LT(channel(frames[2], 2), 20) << reloaded;
}

} // namespace
} // namespace KAZ
