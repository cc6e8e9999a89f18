#include "app/Player.h"

#include "app/CaptureRun.h"
#include "app/DemoScript.h"
#include "app/FrameCapture.h"
#include "app/LiveLoop.h"
#include "app/StopSignals.h"
#include "core/EngineSettings.h"
#include "core/Exception.h"
#include "core/TerminalText.h"
#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "graphics/RenderSystem.h"
#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "sound/MusicStream.h"
#include "sound/SoundSystem.h"
#include "sync/SyncTrackFile.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace KAZ {

Player::Player() : demo(std::make_unique<LoadedDemo>()) {}

Player::~Player() = default;

Player::LoadedDemo::LoadedDemo() : timeline(renderer) {}

Player::LoadedDemo::~LoadedDemo() = default;

namespace {

// A window system that could not start has no cursor to show; its error is reported by the
// handler of the run.
void showCursor(bool show) {
    try {
        platform::windowSystem().showCursor(show);
    } catch (const std::exception&) {
    }
}

// Applies the --vsync choice to the current GL context; a driver that refuses adaptive sync
// gets ordinary sync, and a refusal of that is reported and the demo plays without.
void applySwapSync(SwapSync sync) {
    if (sync == SwapSync::Default)
        return;
    const int interval = sync == SwapSync::Off ? 0 : sync == SwapSync::On ? 1 : -1;
    if (SDL_GL_SetSwapInterval(interval) == 0)
        return;
    if (interval == -1) {
        if (SDL_GL_SetSwapInterval(1) == 0) {
            std::fputs("kazdemo: the driver has no adaptive vsync; using vsync on.\n", stderr);
            return;
        }
    }
    std::fprintf(stderr, "kazdemo: the driver refused to set vsync %s (%s); playing as it is.\n",
                 interval == 0 ? "off" : "on", SDL_GetError());
}

} // namespace

std::string Player::oneLine(const Exception& error) {
    return error.description.empty() ? error.error : error.error + ": " + error.description;
}

double Player::secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

EngineSettings playerSettings(const PlayerOptions& options) {
    EngineSettings settings;
    setDefaultSettings(&settings);
    const QualityLevels levels = qualityLevels(options.quality);
    applySettingsPreset(640, 480, levels.texture, 0, levels.lighting, levels.glow,
                        levels.volumeLight, &settings);
    settings.useShaders = options.fixedFunction ? 0 : 1;
    return settings;
}

std::string qualityReport(const PlayerOptions& options) {
    const QualityLevels levels = qualityLevels(options.quality);
    const EngineSettings s = playerSettings(options);
    static const char* const filters[] = {"none", "point", "bilinear", "trilinear", "anisotropic"};
    const char* filter =
        s.textureFilter >= 0 && s.textureFilter <= 4 ? filters[s.textureFilter] : "unknown";
    const std::string lights =
        s.maxLightsPerObject < 0
            ? "every light"
            : "at most " + std::to_string(s.maxLightsPerObject) + " lights per object";
    const char* glow = !s.glowEnabled  ? "off"
                       : s.highQuality ? "half-size targets"
                                       : "quarter-size targets";
    char text[512];
    std::snprintf(text, sizeof text,
                  "kazdemo: quality %s, %s path: texture level %d (%s filter, %d mipmap levels "
                  "dropped, anisotropy %d), lighting level %d (specular %s, %s), glow level %d "
                  "(%s), volumetric light level %d (%s)\n",
                  qualityName(options.quality), s.useShaders ? "shader" : "fixed-function",
                  levels.texture, filter, s.textureMipSetting, s.maxAnisotropy, levels.lighting,
                  s.specularEnabled ? "on" : "off", lights.c_str(), levels.glow, glow,
                  levels.volumeLight, s.volumeLightEnabled ? "on" : "off");
    return text;
}

int Player::run() {
    bool failed = false;
    try {
        platform::windowSystem().showCursor(false);
        startAndPlay();
    } catch (const Exception& error) {
        failed = true;
        handleError(error);
    } catch (const std::exception& error) {
        // Not an engine error, but it gets the same report rather than ending the process
        // without one.
        failed = true;
        handleError(Exception("KAZ Application (Player)", "Unexpected error", error.what()));
    }
    closeDeviceAndSound();
    showCursor(true);
    return failed ? 1 : 0;
}

void Player::startAndPlay() {
    settings = playerSettings(options);
    settings.screenWidth = options.width;
    settings.screenHeight = options.height;
    RenderSystem::LoadRenderModule("d3d9");
    device = RenderSystem::CreateDevice();
    SoundSystem* sound = SoundSystem::instance();
    sound->init(settings.soundDriverName, 44100, 16, settings.hardwareSound3D != 0);
    // A capture renders offscreen, never fullscreen.
    const bool fullscreen = !options.windowed && !options.capturing() && !options.info;
    device->Create(static_cast<int>(settings.screenWidth), static_cast<int>(settings.screenHeight),
                   true, Depth24S8, fullscreen, 0);
    if (!options.capturing())
        applySwapSync(options.swapSync);

    if (options.info) {
        printInfo();
    } else if (options.capturing()) {
        // A capture of a part of the demo would be published as the demo: a script error is
        // an error here, not a shorter video.
        if (loadWholeDemo("nothing was captured"))
            CaptureRun(*this).run();
    } else {
        LiveLoop(*this).run();
    }
}

bool Player::load(LoadedDemo& loaded) {
    SceneRenderer& r = loaded.renderer;
    // The fog programs take the density current when the renderer is initialised.
    r.fogColor[0] = 0.1f;
    r.fogColor[1] = 0.15f;
    r.fogColor[2] = 0.2f;
    r.fogColor[3] = 1.0f;
    r.fogDensity = 0.002f;
    r.initialise(device, settings);
    r.setPassTiming(options.stats);
    r.assetFolder = assetFolder;
    r.setSoundSystem(SoundSystem::instance());

    // Replaced by the scene camera from the first frame on, when the scene file has one of the
    // name the script gave.
    Camera& camera = *r.getCamera();
    const float aspect =
        settings.screenWidth * 3 == settings.screenHeight * 4
            ? 1.333f
            : static_cast<float>(settings.screenWidth) / static_cast<float>(settings.screenHeight);
    camera.SetPerspective(54.0f, aspect, 1.0f, 2000.0f);
    const float eye[3] = {100.0f, 100.0f, 100.0f};
    const float target[3] = {0.0f, 0.0f, 0.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    camera.LookAt(eye, target, up, 0.0f);

    r.fogColor[0] = 0.025f;
    r.fogColor[1] = 0.1f;
    r.fogColor[2] = 0.15f;
    r.fogColor[3] = 1.0f;
    r.fogDensity = 0.002f;
    r.volumeLightIntensity = 0.4f;
    r.glowIntensity = 1.1f;
    r.glowBlur = 0.034f;
    r.glowMix = 0.35f;

    ScriptLimits limits;
    limits.seconds = options.scriptSeconds;
    // A script that runs long must not keep the user from quitting: the window's events and
    // the stop signals are looked at while it runs.
    auto stopRequested = [this] {
        std::vector<platform::WindowEvent> events;
        platform::windowSystem().pumpMessages(events);
        if (platform::containsQuit(events) || stopSignal() != 0)
            quitRequested = true;
        return quitRequested;
    };
    loaded.timeline.syncTracks = &syncTracks;
    loaded.script =
        runDemoScript(scriptName, loaded.timeline, r, loaded.musicName, limits, stopRequested);
    // The tracks as saved; a track file that is not whole and sound is an engine error.
    loadSyncTrackFiles(assetFolder, syncTracks);
    return !loaded.script->stoppedByError;
}

bool Player::loadWholeDemo(const char* lost) {
    const bool loaded = load(*demo);
    if (quitRequested)
        return false;
    if (!loaded)
        throw Exception("KAZ Application (Player)", "The demo script failed",
                        "The script " + assetFolder + scriptName +
                            " stopped with an error (reported above); " + lost);
    return true;
}

void Player::printInfo() {
    if (!loadWholeDemo("its length is unknown"))
        return;
    // Written whole, so a reader sees both lines or neither.
    char length[64];
    if (timeline().canEnd())
        std::snprintf(length, sizeof length, "%.9g", timeline().totalDuration());
    else
        std::snprintf(length, sizeof length, "endless");
    const std::string music = musicName().empty() ? "" : assetFolder + musicName();
    std::printf("length=%s\nmusic=%s\n", length, music.c_str());
    std::fflush(stdout);
}

bool Player::reload(double at) {
    auto next = std::make_unique<LoadedDemo>();
    next->renderer.shaderFolder = renderer().shaderFolder;
    std::string failure;
    try {
        if (load(*next)) {
            next->timeline.start();
            skip(*next, at);
        } else {
            failure = "the script stopped with an error";
        }
    } catch (const Exception& error) {
        failure = oneLine(error);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) {
        ++failedReloads;
        writeText(stderr, "kazdemo: reload failed: " + failure + "; the last good demo plays on.\n",
                  true);
        return false;
    }
    // The old demo's scene leaves the old renderer as it goes.
    demo = std::move(next);
    ++reloads;
    std::fprintf(stderr, "kazdemo: reloaded the demo at %.2f s.\n", at);
    return true;
}

void Player::skip(LoadedDemo& loaded, double seconds) {
    if (seconds <= 0.0)
        return;
    // In steps of a sixtieth, so the effects a scene leaves behind are those of its last
    // frame, as if it had been played.
    constexpr double kStep = 1.0 / 60.0;
    for (uint64_t k = 1; double(k) * kStep < seconds && !loaded.timeline.isFinished() &&
                         loaded.timeline.canEnd() && stopSignal() == 0;
         ++k)
        loaded.timeline.seek(double(k) * kStep);
    loaded.timeline.seek(seconds);
    loaded.renderer.advanceTime(static_cast<float>(seconds));
}

void Player::drawFrame(float dt) {
    const uint64_t drawsBefore = options.stats ? drawCalls() : 0;
    const auto began = std::chrono::steady_clock::now();
    renderer().renderFrame(dt);
    ++framesDrawn;
    if (firstFrameSeconds < 0.0)
        firstFrameSeconds = secondsSince(constructed);
    if (options.stats) {
        const double seconds = secondsSince(began);
        (renderer().lastFrameTimed() ? passTimedFrameTimes : frameTimes)
            .add(seconds, drawCalls() - drawsBefore);
    }
    if (frameDrawn)
        frameDrawn(framesDrawn);
}

namespace {

// Pictures of one moment before F12 gives up looking for a free name.
constexpr int kMaxSameNames = 9999;

} // namespace

void Player::writeScreenshot() {
    auto* d3d = dynamic_cast<D3D9Device*>(device);
    std::vector<uint8_t> rgba = d3d ? d3d->ReadBackBuffer() : std::vector<uint8_t>();
    const uint32_t width = settings.screenWidth;
    const uint32_t height = settings.screenHeight;
    if (rgba.size() != size_t(width) * height * 4) {
        std::fputs("kazdemo: cannot save the picture: the render module cannot read it back.\n",
                   stderr);
        return;
    }
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i)
        std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);

    // Named after the demo time; a second picture of the same moment gets a number.
    char stem[64];
    std::snprintf(stem, sizeof stem, "kazdemo-%08.3fs", double(timeline().position()));
    const std::filesystem::path folder = screenshotFolder.empty()
                                             ? std::filesystem::current_path()
                                             : std::filesystem::path(screenshotFolder);
    // Each name is tried by creating the file: a name taken by anything (a file, a dangling
    // link, another player's picture made a moment ago) is passed over, never written through.
    std::filesystem::path path = folder / (std::string(stem) + ".png");
    for (int n = 2; !writeNewRgbPng(path.string(), rgb.data(), width, height); ++n) {
        if (errno != EEXIST || n > kMaxSameNames) {
            std::fprintf(stderr, "kazdemo: cannot write the picture %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return;
        }
        path = folder / (std::string(stem) + "-" + std::to_string(n) + ".png");
    }
    screenshots.push_back(path.string());
    std::fprintf(stderr, "kazdemo: wrote %s\n", path.c_str());
}

uint64_t Player::drawCalls() const {
    const auto* d3d = dynamic_cast<const D3D9Device*>(device);
    const auto* gl =
        d3d ? dynamic_cast<const platform::GLGraphicsDevice*>(d3d->GetPlatformDevice()) : nullptr;
    return gl ? gl->stats().draws : 0;
}

std::string Player::statsReport() const {
    char text[512];
    if (frameTimes.count() == 0 && passTimedFrameTimes.count() == 0) {
        std::snprintf(text, sizeof text, "kazdemo: frames drawn: 0\n");
        return text;
    }
    // Frames whose passes were timed are left out where there are others.
    const FrameTimes& times = frameTimes.count() ? frameTimes : passTimedFrameTimes;
    std::snprintf(text, sizeof text,
                  "kazdemo: frames drawn: %llu\n"
                  "kazdemo: frame time: mean %.3f ms, 95th percentile %.3f ms\n"
                  "kazdemo: draw calls per frame: %.1f\n",
                  static_cast<unsigned long long>(framesDrawn), times.meanSeconds() * 1000.0,
                  times.percentileSeconds(0.95) * 1000.0, times.meanDraws());
    std::string report = text;
    if (firstFrameSeconds >= 0.0) {
        std::snprintf(text, sizeof text, "kazdemo: start-up to the first frame: %.3f s\n",
                      firstFrameSeconds);
        report += text;
    }
    report += "kazdemo: passes drawn: " + demo->renderer.shaderPathsText() + "\n";
    // The device's own time per pass, when it can measure it (shader path only).
    if (const PassTimes* passes = demo->renderer.getPassTimes(); passes && passes->frames) {
        report += "kazdemo: pass times (mean ms per frame):";
        for (int p = 0; p < FramePassCount; ++p) {
            std::snprintf(text, sizeof text, " %s %.2f", framePassName(FramePass(p)),
                          passes->mean(FramePass(p)));
            report += text;
        }
        report += "\n";
    }
    return report;
}

void Player::handleError(const Exception& error) {
    showCursor(true);
    closeDeviceAndSound();
    error.show();
}

void Player::closeDeviceAndSound() {
    // Both are harmless when called a second time, after an error report.
    if (device)
        device->Destroy();
    SoundSystem::shutdown();
}

} // namespace KAZ
