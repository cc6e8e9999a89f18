// The player's demo-maker options on the real render module (OpenGL, headless on Mesa): a capture
// to PNG files at a fixed frame rate, split into frame ranges, a later start, the loop and the
// frame statistics.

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
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace KAZ {
namespace {

using testing::ContainsRegex;

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;

// Two seconds: the first scene fades in over its second, the second is fully lit.
const char* const kFadingDemo = "for i = 0, 1 do\n"
                                "  CreateScene() SceneLoadScene(i, 'floor.scn', 'camera')\n"
                                "  SceneSetTime(i, 1, 0, 1)\n"
                                "end\n"
                                "SceneSetFades(0, 1, 0)\n";

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Mean brightness (0..255) of the middle tenth of a frame.
double middle(const uint8_t* pixels, int channels) {
    double total = 0;
    int count = 0;
    for (uint32_t y = kHeight * 9 / 20; y < kHeight * 11 / 20; ++y)
        for (uint32_t x = kWidth * 9 / 20; x < kWidth * 11 / 20; ++x, ++count)
            for (int c = 0; c < 3; ++c)
                total += pixels[(y * kWidth + x) * channels + c] / 3.0;
    return total / count;
}

double middleOfPng(const std::string& path) {
    int w = 0, h = 0, n = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!pixels || w != int(kWidth) || h != int(kHeight)) {
        stbi_image_free(pixels);
        ADD_FAILURE() << "not a " << kWidth << "x" << kHeight << " picture: " << path;
        return -1;
    }
    const double value = middle(pixels, 3);
    stbi_image_free(pixels);
    return value;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PlayerCaptureTest : public ::testing::Test {
protected:
    PlayerCaptureTest() {
        SoundSystem::useLibrary(&sound);
        folder.write("floor.scn", SceneFileWriter::write(test::litFloorAt(0)));
        folder.write("white.tga", test::tgaBytes(4, 4, 0xFFFFFFFFu));
    }
    ~PlayerCaptureTest() override {
        D3D9Device::ResetModule();
        RenderSystem::Reset();
        SoundSystem::useLibrary(nullptr);
    }

    // Plays `script` with `options` (at 160 x 120); `hook` sees each drawn frame.
    int play(const std::string& script, PlayerOptions options,
             const std::function<void(Player&, uint64_t)>& hook = {}) {
        folder.write("demo.lua", std::vector<uint8_t>(script.begin(), script.end()));
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        RegisterD3D9Module();
        player = std::make_unique<Player>();
        player->renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        player->assetFolder = folder.prefix();
        options.width = width;
        options.height = height;
        options.windowed = true;
        player->options = options;
        player->captureDrawOnly = drawOnly;
        if (hook)
            player->frameDrawn = [this, hook](uint64_t count) { hook(*player, count); };
        return player->run();
    }

    static PlayerOptions captureTo(const std::string& path, uint64_t first = 0,
                                   uint64_t end = UINT64_MAX) {
        PlayerOptions options;
        options.capture = path;
        options.fps = 10;
        options.firstFrame = first;
        options.endFrame = end;
        return options;
    }

    // The middle brightness of the frame the player has just drawn.
    static double drawnMiddle(Player& player) {
        const std::vector<uint8_t> frame =
            static_cast<D3D9Device*>(player.device)->ReadBackBuffer();
        return frame.size() == size_t(kWidth) * kHeight * 4 ? middle(frame.data(), 4) : -1.0;
    }

    platform::RecordingSoundLibrary sound;
    test::TempFolder folder;
    std::unique_ptr<Player> player;
    uint32_t width = kWidth;
    uint32_t height = kHeight;
    // A capture that draws its frames without writing them.
    bool drawOnly = false;
};

TEST_F(PlayerCaptureTest, CaptureWritesOneFramePerStepAndASplitCaptureIsTheSame) {
    const std::string whole = folder.file("whole/");
    ASSERT_EQ(play(kFadingDemo, captureTo(whole)), 0);
    // Frame k shows time k/10 of the two-second demo.
    std::vector<std::string> expected;
    for (uint64_t k = 0; k < 20; ++k)
        expected.push_back(FrameCapture::frameFileName(k));
    ASSERT_EQ(filesIn(whole), expected);
    EXPECT_EQ(player->framesDrawn, 20u);

    // The fade-in brightens frame after frame from black; the second scene is fully lit.
    std::vector<double> levels;
    for (const std::string& name : expected)
        levels.push_back(middleOfPng(whole + name));
    EXPECT_LT(levels[0], 3.0);
    for (size_t k = 1; k < 10; ++k)
        EXPECT_GT(levels[k], levels[k - 1] + 2.0) << "frame " << k;
    EXPECT_GT(levels[15], 100.0);
    EXPECT_NEAR(levels[15], levels[19], 1.0);
    // At time 0.5 the fade is half way (the overlay's alpha is kept in 8 bits).
    EXPECT_NEAR(levels[5], levels[15] * 0.5, levels[15] * 0.03);

    // Two processes' worth of ranges give the same files, byte for byte.
    const std::string split = folder.file("split/");
    ASSERT_EQ(play(kFadingDemo, captureTo(split, 0, 7)), 0);
    EXPECT_EQ(player->framesDrawn, 7u);
    ASSERT_EQ(play(kFadingDemo, captureTo(split, 7, 1000)), 0);
    EXPECT_EQ(player->framesDrawn, 13u);
    ASSERT_EQ(filesIn(split), expected);
    for (const std::string& name : expected)
        EXPECT_EQ(readBytes(split + name), readBytes(whole + name)) << name;
}

TEST_F(PlayerCaptureTest, StartSkipsTheFirstSceneLiveAndInACapture) {
    // The first scene stays black (a fade-in of 1000 s); the second is lit.
    const std::string demo = "for i = 0, 1 do\n"
                             "  CreateScene() SceneLoadScene(i, 'floor.scn', 'camera')\n"
                             "  SceneSetTime(i, 1, 0, 1)\n"
                             "end\n"
                             "SceneSetFades(0, 1000, 0)\n";
    PlayerOptions live;
    live.start = 1.05;
    int32_t firstScene = -1;
    double firstLevel = -1.0;
    ASSERT_EQ(play(demo, live,
                   [&](Player& p, uint64_t count) {
                       if (count != 1)
                           return;
                       firstScene = p.timeline().currentIndex;
                       firstLevel = drawnMiddle(p);
                       platform::windowSystem().postQuit();
                   }),
              0);
    EXPECT_EQ(firstScene, 1);
    EXPECT_GT(firstLevel, 100.0);

    PlayerOptions capture = captureTo(folder.file("later/"));
    capture.firstFrame = 12; // what --start 1.2 chooses at 10 frames per second
    ASSERT_EQ(play(demo, capture), 0);
    const std::vector<std::string> names = filesIn(folder.file("later/"));
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), FrameCapture::frameFileName(12));
    EXPECT_GT(middleOfPng(folder.file("later/") + names.front()), 100.0);
}

// Frame k shows demo time k/N: two scenes of a second at 60 frames/s are 120 frames, the
// second scene from frame 60 on (adding up 1/60 gave 122 frames and a cut at frame 62).
TEST_F(PlayerCaptureTest, ACaptureHasTheDemosLengthInFramesAndItsCutsOnTheirFrames) {
    PlayerOptions options = captureTo(folder.file("exact/"));
    options.fps = 60;
    std::vector<int32_t> scenes;
    ASSERT_EQ(play(kFadingDemo, options,
                   [&](Player& p, uint64_t) { scenes.push_back(p.timeline().currentIndex); }),
              0);
    ASSERT_EQ(scenes.size(), 120u);
    EXPECT_EQ(std::find(scenes.begin(), scenes.end(), 1) - scenes.begin(), 60);
    EXPECT_EQ(filesIn(folder.file("exact/")).size(), 120u);
    EXPECT_EQ(filesIn(folder.file("exact/")).back(), FrameCapture::frameFileName(119));
}

// Durations given in decimal seconds are not exact in binary, nor (most of them) whole
// frames: a scene of d seconds is the frames k with k / fps before d, and the next scene starts
// on the first frame at or after d, at its own time k / fps - d. Kept in single precision,
// 1.1 s became 1.1000000238 s: 67 frames at 60 frames/s instead of 66, and frame 66 showed the
// first scene's faded-out end instead of the second scene's start.
TEST_F(PlayerCaptureTest, DecimalDurationsGiveExactFrameCountsAndCutsOnTheirFrames) {
    width = 32;
    height = 24;
    drawOnly = true;
    for (const uint64_t tenths : {1u, 11u, 22u, 121u}) {
        for (const uint32_t fps : {24u, 30u, 60u}) {
            const std::string seconds =
                std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
            SCOPED_TRACE(seconds + " s at " + std::to_string(fps) + " frames/s");
            // The first scene fades out over its whole length: its end is black.
            const std::string script = "for i = 0, 1 do\n"
                                       "  CreateScene() SceneLoadScene(i, 'floor.scn', 'camera')\n"
                                       "  SceneSetTime(i, " +
                                       seconds + ", 0, 1)\n" + "end\nSceneSetFades(0, 0, " +
                                       seconds + ")\n";
            const uint64_t firstScene = (tenths * fps + 9) / 10;
            const uint64_t bothScenes = (2 * tenths * fps + 9) / 10;
            struct Shown {
                int32_t scene;
                double time;
                float fade;
            };
            std::vector<Shown> shown;
            PlayerOptions options = captureTo(folder.file("none/"));
            options.fps = fps;
            testing::internal::CaptureStderr();
            const int status = play(script, options, [&](Player& p, uint64_t) {
                shown.push_back({p.timeline().currentIndex,
                                 p.timeline().scene(p.timeline().currentIndex)->time,
                                 p.timeline().fadeLevel});
            });
            const std::string report = testing::internal::GetCapturedStderr();
            ASSERT_EQ(status, 0) << report;
            ASSERT_EQ(shown.size(), bothScenes) << report;
            EXPECT_THAT(report,
                        testing::HasSubstr("captured " + std::to_string(bothScenes) + " of " +
                                           std::to_string(bothScenes) + " frames"));
            const auto cut = std::find_if(shown.begin(), shown.end(),
                                          [](const Shown& s) { return s.scene == 1; });
            ASSERT_EQ(cut - shown.begin(), int64_t(firstScene));
            // The second scene's clock at its first frame: 0 where the cut is a whole frame.
            const double overrun = double(firstScene) / fps - double(tenths) / 10.0;
            EXPECT_NEAR(cut->time, overrun, 1e-9);
            if ((tenths * fps) % 10 == 0) {
                EXPECT_EQ(cut->time, 0.0);
            }
            EXPECT_EQ(cut->fade, 0.0f);
            EXPECT_EQ(shown[firstScene - 1].scene, 0);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("none/")));
}

// A capture is published as the demo: one that could never end is refused before anything is
// written (unless a frame range bounds it), and a script error is an error, not a short video.
TEST_F(PlayerCaptureTest, ACaptureThatCannotEndOrWhoseScriptFailedIsAnError) {
    const char* const endless = "CreateScene() SceneSetTime(0, 1, 0, 1)\n"; // no scene file
    testing::internal::CaptureStderr();
    EXPECT_EQ(play(endless, captureTo(folder.file("endless/"))), 1);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_THAT(refused, testing::HasSubstr("The demo cannot end"));
    EXPECT_THAT(refused, testing::HasSubstr("Scene 0 has no scene file"));
    EXPECT_THAT(refused, testing::HasSubstr("--duration SECONDS"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("endless/")));

    EXPECT_EQ(play(endless, captureTo(folder.file("bounded/"), 0, 5)), 0);
    EXPECT_EQ(filesIn(folder.file("bounded/")).size(), 5u);

    // Finite but beyond any disk: refused too, and bounded it is captured.
    const char* const huge = "CreateScene() SceneLoadScene(0, 'floor.scn', 'camera')\n"
                             "SceneSetTime(0, 3e38, 0, 1)\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(play(huge, captureTo(folder.file("huge/"))), 1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("more than a day; --duration SECONDS bounds the capture"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("huge/")));
    EXPECT_EQ(play(huge, captureTo(folder.file("huge/"), 0, 3)), 0);
    EXPECT_EQ(filesIn(folder.file("huge/")).size(), 3u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(play("CreateScene() SceneLoadScene(0, 'floor.scn', 'camera')\n"
                   "SceneSetTime(0, 1, 0, 1)\nerror('broken')\n",
                   captureTo(folder.file("broken/"))),
              1);
    const std::string broken = testing::internal::GetCapturedStderr();
    EXPECT_THAT(broken, testing::HasSubstr("broken"));
    EXPECT_THAT(broken, testing::HasSubstr("nothing was captured"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("broken/")));
}

TEST_F(PlayerCaptureTest, LoopPlaysTheDemoAgainFromItsFirstScene) {
    const std::string demo = "for i = 0, 1 do\n"
                             "  CreateScene() SceneLoadScene(i, 'floor.scn', 'camera')\n"
                             "  SceneSetTime(i, 0.3, 0, 1)\n"
                             "end\n";
    PlayerOptions options;
    options.loop = true;
    std::vector<int32_t> scenes;
    // The renderer's clock (animated textures) at the last frame of the first pass and at the
    // first of the second: it starts again with the demo, so it stays small however long the
    // demo loops.
    float endOfFirstPass = 0.0f, startOfSecondPass = -1.0f;
    ASSERT_EQ(play(demo, options,
                   [&](Player& p, uint64_t) {
                       const int32_t index =
                           p.timeline().isFinished() ? 2 : p.timeline().currentIndex;
                       if (scenes.size() < 3)
                           endOfFirstPass = p.renderer().getTime();
                       if (!scenes.empty() && scenes.back() == index)
                           return;
                       scenes.push_back(index);
                       if (scenes.size() == 4)
                           startOfSecondPass = p.renderer().getTime();
                       if (scenes.size() == 5)
                           platform::windowSystem().postQuit();
                   }),
              0);
    // Scene 0, scene 1, the end, and again from scene 0.
    ASSERT_GE(scenes.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(scenes.begin(), scenes.begin() + 5),
              (std::vector<int32_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(player->frameTimes.count(), 0u); // kept only for --stats
    EXPECT_GE(endOfFirstPass, 0.6f);
    EXPECT_GE(startOfSecondPass, 0.0f);
    EXPECT_LT(startOfSecondPass, endOfFirstPass);
}

TEST_F(PlayerCaptureTest, StatsCountFramesFrameTimesAndDrawCalls) {
    PlayerOptions options = captureTo(folder.file("stats/"));
    options.stats = true;
    ASSERT_EQ(play(kFadingDemo, options), 0);
    // Every fourth frame has its passes timed and is counted apart (it waits for each pass).
    ASSERT_EQ(player->frameTimes.count(), 15u);
    ASSERT_EQ(player->passTimedFrameTimes.count(), 5u);
    EXPECT_GE(player->frameTimes.meanDraws(), 2.0); // at least the floor and the fade quad
    const std::string report = player->statsReport();
    EXPECT_THAT(report, ContainsRegex("^kazdemo: frames drawn: 20\n"));
    EXPECT_THAT(report, ContainsRegex("kazdemo: frame time: mean [0-9]+\\.[0-9]{3} ms, 95th "
                                      "percentile [0-9]+\\.[0-9]{3} ms\n"));
    EXPECT_THAT(report, ContainsRegex("kazdemo: draw calls per frame: [0-9]+\\.[0-9]\n"));
    EXPECT_GT(player->firstFrameSeconds, 0.0);
    EXPECT_THAT(report,
                ContainsRegex("kazdemo: start-up to the first frame: [0-9]+\\.[0-9]{3} s\n"));
    EXPECT_THAT(report, ContainsRegex("kazdemo: pass times \\(mean ms per frame\\): z-fill "
                                      "[0-9.]+ light [0-9.]+ volumetric [0-9.]+ emissive [0-9.]+ "
                                      "fog [0-9.]+ glow [0-9.]+ fade [0-9.]+ present [0-9.]+\n$"));
}

} // namespace
} // namespace KAZ
