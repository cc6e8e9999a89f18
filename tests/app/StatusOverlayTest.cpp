// The live player's status display and list of keys: their text, and the overlay drawn on a
// real frame (OpenGL, headless on Mesa) on both render paths.

#include "app/StatusOverlay.h"
#include "FloorScene.h"
#include "TestOutput.h"
#include "app/OverlayText.h"
#include "app/Player.h"
#include "graphics/RenderSystem.h"
#include "platform/sound/RecordingSoundLibrary.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "scene/SceneTestSupport.h"
#include "sound/SoundSystem.h"
#include "tools/SceneFileWriter.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace KAZ {
namespace {

using testing::HasSubstr;

TEST(StatusTextTest, NamesTimeSceneCameraSpeedDrawsAndPassTimes) {
    PlayerStatus status;
    status.demoTime = 65.25;
    status.demoLength = 96.0;
    status.paused = true;
    status.sceneIndex = 2;
    status.sceneCount = 7;
    status.sceneFile = "hall.scn";
    status.camera = "Camera01";
    status.framesPerSecond = 59.94;
    status.frameMilliseconds = 16.683;
    status.drawsPerFrame = 1920.4;
    const std::string text = statusText(status);
    EXPECT_THAT(text, HasSubstr("time 1:05.25 / 1:36.00  PAUSED"));
    EXPECT_THAT(text, HasSubstr("scene 3 of 7 (index 2): hall.scn"));
    EXPECT_THAT(text, HasSubstr("camera Camera01"));
    EXPECT_THAT(text, HasSubstr("59.9 frames/s, 16.68 ms a frame, 1920 draws a frame"));
    EXPECT_THAT(text, HasSubstr("pass times: not measured"));

    EXPECT_THAT(text, testing::Not(HasSubstr("passes:")));

    status.passTimes = {{"z-fill", 1.5}, {"glow", 12.25}};
    status.sceneIndex = -1;
    status.shaderPaths = "lights 1 a draw, emissive pass, glow full-size blur";
    const std::string timed = statusText(status);
    EXPECT_THAT(timed, HasSubstr("passes: lights 1 a draw, emissive pass\n        glow full-size "
                                 "blur\n"));
    EXPECT_THAT(timed, HasSubstr("z-fill             1.50"));
    EXPECT_THAT(timed, HasSubstr("glow              12.25"));
    EXPECT_THAT(timed, HasSubstr("no scene playing (7 in the demo)"));
    EXPECT_EQ(timed.back(), '5'); // no empty last line
}

TEST(StatusTextTest, RecentPassTimesAreTheMeansSinceTheLastLook) {
    PassTimes previous;
    PassTimes now;
    EXPECT_TRUE(recentPassTimes(now, previous).empty());
    now.frames = 4;
    now.milliseconds[static_cast<int>(FramePass::ZFill)] = 8.0;
    now.milliseconds[static_cast<int>(FramePass::Glow)] = 20.0;
    std::vector<PassTime> times = recentPassTimes(now, previous);
    ASSERT_EQ(times.size(), size_t(FramePassCount));
    EXPECT_EQ(times[0].pass, "z-fill");
    EXPECT_DOUBLE_EQ(times[0].milliseconds, 2.0);
    EXPECT_EQ(times[static_cast<int>(FramePass::Glow)].pass, "glow");
    EXPECT_DOUBLE_EQ(times[static_cast<int>(FramePass::Glow)].milliseconds, 5.0);
    // Two more frames at 1 ms of z-fill each: only they count.
    now.frames = 6;
    now.milliseconds[0] = 10.0;
    times = recentPassTimes(now, previous);
    EXPECT_DOUBLE_EQ(times[0].milliseconds, 1.0);
    EXPECT_DOUBLE_EQ(times[static_cast<int>(FramePass::Glow)].milliseconds, 0.0);
    EXPECT_TRUE(recentPassTimes(now, previous).empty());
    // A reloaded renderer counts from 0 again.
    PassTimes fresh;
    fresh.frames = 1;
    fresh.milliseconds[0] = 3.0;
    EXPECT_DOUBLE_EQ(recentPassTimes(fresh, previous)[0].milliseconds, 3.0);
}

TEST(StatusTextTest, FrameRateMeterAveragesOverHalfASecond) {
    FrameRateMeter meter;
    for (int i = 0; i < 12; ++i)
        meter.addFrame(0.04, 100 + i % 2 * 10);
    EXPECT_EQ(meter.framesPerSecond(), 0.0); // 0.48 s: not yet half a second
    meter.addFrame(0.04, 100);
    EXPECT_NEAR(meter.framesPerSecond(), 25.0, 1e-9);
    EXPECT_NEAR(meter.frameMilliseconds(), 40.0, 1e-9);
    EXPECT_GT(meter.drawsPerFrame(), 100.0);
    EXPECT_LT(meter.drawsPerFrame(), 110.0);
}

constexpr int kWidth = 800;
constexpr int kHeight = 600;

class OverlayPictureTest : public ::testing::TestWithParam<bool> {
protected:
    OverlayPictureTest() {
        SoundSystem::useLibrary(&sound);
        folder.write("floor.scn", SceneFileWriter::write(test::litFloorAt(5000)));
        folder.write("white.tga", test::tgaBytes(4, 4, 0xFFFFFFFFu));
        const std::string script = "CreateScene() SceneLoadScene(0, 'floor.scn', 'camera')\n"
                                   "SceneSetTime(0, 1000, 0, 1)\n";
        folder.write("demo.lua", std::vector<uint8_t>(script.begin(), script.end()));
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        RegisterD3D9Module();
        // A quit message left by an earlier test in this process would end the play at once.
        std::vector<platform::WindowEvent> pending;
        platform::windowSystem().pumpMessages(pending);
    }
    ~OverlayPictureTest() override {
        D3D9Device::ResetModule();
        RenderSystem::Reset();
        SoundSystem::useLibrary(nullptr);
    }

    void setUp(Player& player) const {
        player.renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        player.assetFolder = folder.prefix();
        player.options.fixedFunction = GetParam();
    }

    static std::string save(const std::vector<uint8_t>& rgba, const std::string& name) {
        const std::string path = test::testOutputFile(name + ".png");
        stbi_write_png(path.c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4);
        return path;
    }

    // Pixels that differ between two frames, counted inside and outside a rectangle.
    struct Difference {
        int inside = 0;
        int outside = 0;
    };
    static Difference differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int left,
                             int top, int right, int bottom) {
        Difference d;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = (size_t(y) * kWidth + x) * 4;
                const bool same = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
                if (same)
                    continue;
                const bool in = x >= left && x < right && y >= top && y < bottom;
                (in ? d.inside : d.outside) += 1;
            }
        return d;
    }

    platform::RecordingSoundLibrary sound;
    test::TempFolder folder;
};

// Paused, so every frame shows the same moment: the status display changes pixels in the
// top-left corner only and the list of keys in the top-right corner only; hidden again, the
// frame is the frame without them.
TEST_P(OverlayPictureTest, OverlayChangesItsCornersOnlyAndLeavesNothingBehind) {
    Player player;
    setUp(player);
    player.paused = true;
    std::vector<std::vector<uint8_t>> frames;
    player.frameDrawn = [&](uint64_t count) {
        frames.push_back(static_cast<D3D9Device*>(player.device)->ReadBackBuffer());
        player.statusShown = count == 1;
        player.keysShown = count == 2;
        if (count == 4)
            platform::windowSystem().postQuit();
    };
    EXPECT_EQ(player.run(), 0);
    ASSERT_EQ(frames.size(), 5u);
    const std::string suffix = GetParam() ? "_fixed_function" : "";
    const std::string plain = save(frames[0], "overlay_none" + suffix);
    const std::string status = save(frames[1], "overlay_status" + suffix);
    const std::string keys = save(frames[2], "overlay_keys" + suffix);

    const Difference byStatus = differ(frames[0], frames[1], 0, 0, kWidth / 2, kHeight / 3);
    EXPECT_GT(byStatus.inside, 2000) << status;
    EXPECT_EQ(byStatus.outside, 0) << status;
    const Difference byKeys = differ(frames[0], frames[2], kWidth / 2, 0, kWidth, kHeight / 3);
    EXPECT_GT(byKeys.inside, 2000) << keys;
    EXPECT_EQ(byKeys.outside, 0) << keys;
    // The text is white on a darkened panel: the corner holds both kinds of pixel.
    int white = 0, darker = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t* shown = &frames[1][(size_t(y) * kWidth + x) * 4];
            const uint8_t* under = &frames[0][(size_t(y) * kWidth + x) * 4];
            white += shown[0] > 240 && shown[1] > 240 && shown[2] > 240;
            darker += shown[0] + shown[1] + shown[2] + 10 < under[0] + under[1] + under[2];
        }
    EXPECT_GT(white, 200) << status;
    EXPECT_GT(darker, 2000) << status;
    // Hidden again: nothing of it stays.
    EXPECT_EQ(differ(frames[0], frames[3], 0, 0, 0, 0).outside, 0) << plain;
    // The picture itself is there (not a black frame): the background shows the fog colour.
    double top = 0;
    for (int x = 300; x < 500; ++x)
        top += frames[0][(size_t(150) * kWidth + x) * 4 + 2];
    EXPECT_GT(top / 200, 20) << plain;
}

// The status display belongs to the live player: a capture records the demo's own frames
// whatever the display's state.
TEST_P(OverlayPictureTest, ACaptureIsUnchangedByTheStatusDisplay) {
    auto capture = [&](bool shown, const std::string& name) {
        Player player;
        setUp(player);
        player.statusShown = shown;
        player.keysShown = shown;
        player.options.capture = folder.file(name) + "/";
        player.options.firstFrame = 0;
        player.options.endFrame = 2;
        EXPECT_EQ(player.run(), 0);
        std::ifstream in(folder.file(name + "/frame_000001.png"), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<uint8_t> plain = capture(false, "plain");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(capture(true, "shown"), plain);
}

// F12 through the real window system: the picture on screen goes into the folder the player
// was told, named after the demo time (a name in use gets a number), pixel for pixel the frame
// drawn last.
TEST_P(OverlayPictureTest, F12WritesThePictureOnScreen) {
    Player player;
    setUp(player);
    player.screenshotFolder = folder.file("shots");
    std::filesystem::create_directories(player.screenshotFolder);
    // The first name is taken by a dangling link: passed over, never written through.
    std::filesystem::create_symlink(folder.file("elsewhere.png"),
                                    folder.file("shots/kazdemo-0002.500s.png"));
    player.options.start = 2.5;
    player.paused = true;
    std::vector<uint8_t> shown;
    player.frameDrawn = [&](uint64_t count) {
        if (count == 1) {
            shown = static_cast<D3D9Device*>(player.device)->ReadBackBuffer();
            SDL_Event event{};
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = SDLK_F12;
            event.key.state = SDL_PRESSED;
            SDL_PushEvent(&event);
        } else if (count == 2) {
            platform::windowSystem().postQuit();
        }
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(player.run(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(player.screenshots.size(), 1u) << err;
    const std::string expected = folder.file("shots") + "/kazdemo-0002.500s-2.png";
    EXPECT_EQ(player.screenshots[0], expected);
    EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere.png")));
    EXPECT_THAT(err, HasSubstr("kazdemo: wrote " + expected));
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(expected.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    const std::vector<uint8_t> written(pixels, pixels + size_t(w) * h * 4);
    stbi_image_free(pixels);
    EXPECT_EQ(differ(written, shown, 0, 0, 0, 0).outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, OverlayPictureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FixedFunction" : "Shaders"; });

} // namespace
} // namespace KAZ
