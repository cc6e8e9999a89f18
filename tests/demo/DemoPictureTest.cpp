// Copyright the project authors, licensed as the rest of this repository.
// Frames of the bundled demo at fixed times, drawn headless on the real render module (OpenGL
// on Mesa) from the generated assets and the demo's own script, through the player's
// timeline. Generated assets are deterministic, so the frames are kept as reference pictures.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestOutput.h"
#include "app/DemoScene.h"
#include "app/DemoScript.h"
#include "app/DemoTimeline.h"
#include "core/EngineSettings.h"
#include "demo/generator/DemoAssets.h"
#include "graphics/RenderSystem.h"
#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/shader/HlslCompiler.h"
#include "platform/window/SdlWindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"
#include "renderer/SceneRenderer.h"
#include "scene/SceneTestSupport.h"
#include "sync/SyncTrackFile.h"

namespace KAZ::demo {
namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    double mean(int left, int top, int right, int bottom) const {
        double total = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                for (int c = 0; c < 3; ++c)
                    total += rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)];
        return total / double((right - left) * (bottom - top));
    }
    // Share of pixels brighter than `level` (0 ... 765) in the r + g + b sum.
    double brighterThan(int level) const {
        size_t count = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            count += rgba[i] + rgba[i + 1] + rgba[i + 2] > level;
        return double(count) / double(width * height);
    }
    std::string save(const std::string& name) const {
        const std::string path = test::testOutputFile(name + ".png");
        stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4);
        return path;
    }
};

// The player's start-up, without sound and without the real-time clock: the timeline is
// advanced straight to the time asked for.
class DemoPictureTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    static void SetUpTestSuite() {
        assets = new test::TempFolder();
        writeAssets(demoAssets(), assets->prefix());
        const std::string script(KAZ_DEMO_SCRIPT);
        std::filesystem::copy_file(script, assets->file("demo.lua"));
    }
    static void TearDownTestSuite() {
        delete assets;
        assets = nullptr;
    }

    // The shader set the renderer reads.
    virtual std::string shaderFolder() const { return std::string(KAZ_SOURCE_DIR) + "/shaders/"; }

    void SetUp() override {
        windows = std::make_unique<platform::SdlWindowSystem>();
        platform::setWindowSystem(windows.get());
        platform::setGraphicsDriverFactory({});
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        RegisterD3D9Module();
        RenderSystem::LoadRenderModule("d3d9");
        device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
        device->SetShaderCompiler(std::make_unique<platform::HlslCompiler>());
        EngineSettings settings = demoSettings();
        settings.screenWidth = kWidth;
        settings.screenHeight = kHeight;
        device->Create(kWidth, kHeight, true, Depth24S8, false, 0);
        ASSERT_NE(device->GetPlatformDevice(), nullptr);
        renderer = std::make_unique<SceneRenderer>();
        renderer->shaderFolder = shaderFolder();
        renderer->fogDensity = 0.002f;
        renderer->initialise(device, settings);
        renderer->assetFolder = assets->prefix();
        timeline = std::make_unique<DemoTimeline>(*renderer);
        script = runDemoScript("demo.lua", *timeline, *renderer, music);
        // As the player does: the demo's sync tracks from their files.
        loadSyncTrackFiles(assets->prefix(), *timeline->syncTracks);
        timeline->start();
    }

    void TearDown() override {
        if (auto* gl = dynamic_cast<platform::GLGraphicsDevice*>(
                device ? device->GetPlatformDevice() : nullptr)) {
            const std::vector<std::string> errors = gl->takeErrors();
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        script.reset();
        timeline.reset();
        renderer.reset();
        D3D9Device::ResetModule();
        RenderSystem::Reset();
        platform::setWindowSystem(nullptr);
        windows.reset();
    }

    // The frame the player shows `seconds` into the demo (its timeline is only ever moved
    // forward).
    Picture frameAt(float seconds) {
        float sceneStart = 0.0f;
        for (int32_t i = 0; i < timeline->currentIndex; ++i)
            sceneStart += timeline->scenes[size_t(i)]->duration;
        while (!timeline->isFinished()) {
            DemoScene& current = *timeline->scenes[size_t(timeline->currentIndex)];
            if (seconds < sceneStart + current.duration) {
                timeline->update(seconds - sceneStart - current.time);
                break;
            }
            timeline->update(current.duration - current.time);
            sceneStart += current.duration;
        }
        renderer->renderFrame(seconds - clock);
        clock = seconds;
        Picture p;
        p.width = kWidth;
        p.height = kHeight;
        p.rgba = device->ReadBackBuffer();
        return p;
    }

    static test::TempFolder* assets;
    std::unique_ptr<platform::SdlWindowSystem> windows;
    D3D9Device* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    std::unique_ptr<DemoTimeline> timeline;
    std::unique_ptr<DemoScript> script;
    std::string music;
    float clock = 0.0f;
};
test::TempFolder* DemoPictureTest::assets = nullptr;

// The largest 4-connected region of pixels where `a` and `b` differ by more than `level` in a
// channel.
size_t largestRegionOver(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                         int height, int level) {
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint8_t> off(count);
    for (size_t p = 0; p < count; ++p)
        for (size_t c = 0; c < 3; ++c)
            off[p] |= std::abs(int(a[p * 4 + c]) - int(b[p * 4 + c])) > level;
    size_t largest = 0;
    std::vector<size_t> stack;
    for (size_t start = 0; start < count; ++start) {
        if (!off[start])
            continue;
        off[start] = 0;
        stack.assign(1, start);
        size_t size = 0;
        while (!stack.empty()) {
            const size_t p = stack.back();
            stack.pop_back();
            ++size;
            const size_t x = p % size_t(width), y = p / size_t(width);
            const size_t next[4] = {x > 0 ? p - 1 : p, x + 1 < size_t(width) ? p + 1 : p,
                                    y > 0 ? p - size_t(width) : p,
                                    y + 1 < size_t(height) ? p + size_t(width) : p};
            for (const size_t q : next)
                if (off[q]) {
                    off[q] = 0;
                    stack.push_back(q);
                }
        }
        largest = std::max(largest, size);
    }
    return largest;
}

// The picture of where `frame` and `reference` differ: the difference of each channel, scaled
// up four times.
Picture differenceOf(const Picture& frame, const std::vector<uint8_t>& reference) {
    Picture difference = frame;
    for (size_t i = 0; i < reference.size(); ++i)
        difference.rgba[i] =
            i % 4 == 3
                ? 255
                : uint8_t(std::min(255, 4 * std::abs(int(reference[i]) - int(frame.rgba[i]))));
    return difference;
}

// How far a frame may depart from its reference: the mean difference per channel, the share of
// pixels off by more than 24 in a channel, and the largest connected region of those (a small
// object gone or moved shows as one).
struct Tolerance {
    double mean = 1.5;
    double farShare = 0.01;
    size_t region = 64;
};

// Compares `frame` with tests/demo/data/<name>.png. Software rendering is deterministic on one
// machine but drivers round differently, so a few stray pixels may differ: the mean difference
// must stay small, hardly any pixel may differ much, and those that do must not gather into a
// region. With KAZ_UPDATE_REFERENCES=1 the reference is (re)written instead.
void expectMatchesReference(const Picture& frame, const std::string& name,
                            const Tolerance& tolerance = {}) {
    const std::string path = std::string(KAZ_TEST_DATA_DIR) + "/" + name + ".png";
    const char* update = std::getenv("KAZ_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(KAZ_TEST_DATA_DIR);
        stbi_write_png(path.c_str(), frame.width, frame.height, 4, frame.rgba.data(),
                       frame.width * 4);
        return;
    }
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << "no reference picture " << path
                               << " (write it with KAZ_UPDATE_REFERENCES=1)";
    std::vector<uint8_t> reference(pixels, pixels + size_t(width) * size_t(height) * 4);
    stbi_image_free(pixels);
    ASSERT_EQ(width, frame.width);
    ASSERT_EQ(height, frame.height);
    double total = 0;
    size_t far = 0;
    for (size_t i = 0; i < reference.size(); i += 4) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int(reference[i + c]) - int(frame.rgba[i + c]));
            total += d;
            worst = std::max(worst, d);
        }
        far += worst > 24;
    }
    const double pixelsCount = double(width) * double(height);
    const size_t region = largestRegionOver(frame.rgba, reference, width, height, 24);
    const bool matches = total / (3.0 * pixelsCount) < tolerance.mean &&
                         double(far) / pixelsCount < tolerance.farShare &&
                         region <= tolerance.region;
    if (std::getenv("KAZ_REPORT_DIFFERENCES")) {
        double signedTotal = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            if (i % 4 != 3)
                signedTotal += int(frame.rgba[i]) - int(reference[i]);
        std::fprintf(stderr, "%s: mean %.3f (signed %.3f), far %.4f, region %zu\n", name.c_str(),
                     total / (3.0 * pixelsCount), signedTotal / (3.0 * pixelsCount),
                     double(far) / pixelsCount, region);
    }
    if (matches)
        return;
    const std::string written = frame.save(name) + ", difference x 4 in " +
                                differenceOf(frame, reference).save(name + "_difference");
    EXPECT_LT(total / (3.0 * pixelsCount), tolerance.mean)
        << path << "; frame written to " << written;
    EXPECT_LT(double(far) / pixelsCount, tolerance.farShare)
        << path << "; frame written to " << written;
    EXPECT_LE(region, tolerance.region)
        << "pixels off by more than 24 together; " << path << "; frame written to " << written;
}

// One frame from each scene file, and the two cameras of the hall, at fixed times of the demo.
// The demo times of the reference frames kept under tests/demo/data/, one shot a scene.
constexpr std::pair<float, const char*> kReferenceShots[] = {
    {8.0f, "demo_08s_corridor"}, {30.0f, "demo_30s_hall"},   {40.0f, "demo_40s_knot"},
    {50.0f, "demo_50s_gallery"}, {65.0f, "demo_65s_screen"}, {76.0f, "demo_76s_tunnel"},
};

TEST_F(DemoPictureTest, FramesAtFixedTimesMatchTheirReferences) {
    // The bundled set offers every faster pass.
    const ShaderPaths& paths = renderer->getShaderPaths();
    EXPECT_TRUE(paths.lightsPerDraw && paths.emissiveInZFill && paths.emissiveWithLights &&
                paths.litDepthPass && paths.glowComposite && paths.glowVolumeComposite &&
                paths.volumeScreen)
        << renderer->shaderPathsText();
    for (const auto& [seconds, name] : kReferenceShots) {
        SCOPED_TRACE(name);
        const Picture frame = frameAt(seconds);
        // Neither black nor washed out: most of the picture is lit, little of it is white.
        EXPECT_GT(frame.mean(0, 0, kWidth, kHeight), 90.0) << frame.save(name);
        EXPECT_LT(frame.brighterThan(700), 0.15) << frame.save(name);
        expectMatchesReference(frame, name);
    }
}

// A shader set written to the described entry points and parameters only (none of those of the
// renderer's faster passes): the renderer draws it through the described passes, one light per
// draw, the lit fog and emissive passes, the full-size glow blur and the per-surface
// volumetric light, and the demo looks as it does with its own set.
class DescribedShaderSetTest : public DemoPictureTest {
protected:
    std::string shaderFolder() const override {
        return std::string(KAZ_SOURCE_DIR) + "/tests/demo/described_shaders/";
    }
};

TEST_F(DescribedShaderSetTest, DemoFramesMatchThoseOfTheFastPasses) {
    if (const char* update = std::getenv("KAZ_UPDATE_REFERENCES");
        update && update == std::string("1"))
        GTEST_SKIP() << "the references are the bundled set's frames";
    const ShaderPaths& paths = renderer->getShaderPaths();
    EXPECT_FALSE(paths.lightsPerDraw || paths.emissiveInZFill || paths.emissiveWithLights ||
                 paths.litDepthPass || paths.glowComposite || paths.glowVolumeComposite ||
                 paths.volumeScreen)
        << renderer->shaderPathsText();
    for (const auto& [seconds, name] : kReferenceShots) {
        SCOPED_TRACE(name);
        const Picture frame = frameAt(seconds);
        // The bundled set's frames depart from these where its faster passes work differently:
        // its volumetric light falls off as a polynomial, a little more slowly than the
        // attenuation map this set steps through (frames 0.7 to 2 levels brighter on average),
        // and is worked out at reduced size, which blurs it across depth edges: pixels off by
        // more than 24 lie only along the silhouettes of small or thin objects against distant
        // haze (the corridor's far lamp, 67 pixels, and the grate; under 0.1 % of the frame).
        // The sync tracks widen both where they drive the effects up: the corridor's light
        // flaring on the bar (mean 2.6, faint volumetric haze over the whole frame) and the
        // glow's kick at the knot, whose bright rims this set blurs at full size (0.5 % of the
        // pixels off by more than 24, in thin lines along the rims, no region over 96).
        expectMatchesReference(frame, name, {3.0, 0.006, 96});
    }
}

// The close-up of the knot (36 to 44 s) moves round it outside the turning hoops: a camera
// inside them sees their insides or nothing, and a frame went black around 39 s.
TEST_F(DemoPictureTest, TheCloseUpOfTheKnotNeverGoesDark) {
    for (const float seconds : {37.0f, 38.5f, 39.0f, 39.5f, 41.0f, 43.0f}) {
        const Picture frame = frameAt(seconds);
        EXPECT_GT(frame.mean(0, 0, kWidth, kHeight), 60.0)
            << seconds << " s: " << frame.save("closeup_" + std::to_string(int(seconds * 10)));
    }
}

// The fades: black at the very start, and black again at the very end.
TEST_F(DemoPictureTest, DemoFadesInFromBlackAndOutToBlack) {
    const Picture first = frameAt(0.0f);
    EXPECT_LT(first.mean(0, 0, kWidth, kHeight), 3.0) << first.save("demo_start");
    const Picture middle = frameAt(1.5f);
    EXPECT_GT(middle.mean(0, 0, kWidth, kHeight), 15.0) << middle.save("demo_fading_in");
    const Picture last = frameAt(95.995f);
    EXPECT_LT(last.mean(0, 0, kWidth, kHeight), 3.0) << last.save("demo_end");
}

} // namespace
} // namespace KAZ::demo
