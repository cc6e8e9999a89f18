#include "app/Player.h"

#include "app/DemoScript.h"
#include "app/FileWatcher.h"
#include "app/FrameCapture.h"
#include "core/EngineSettings.h"
#include "core/Exception.h"
#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "graphics/RenderSystem.h"
#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "sound/MusicStream.h"
#include "sound/SoundSystem.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numeric>
#include <optional>
#include <thread>
#include <unistd.h>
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

// An engine error on one line: what went wrong and, when there is one, the detail.
std::string oneLine(const Exception& error) {
    return error.description.empty() ? error.error : error.error + ": " + error.description;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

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
    const bool fullscreen = !options.windowed && !options.capturing();
    device->Create(static_cast<int>(settings.screenWidth), static_cast<int>(settings.screenHeight),
                   true, Depth24S8, fullscreen, 0);
    if (!options.capturing())
        applySwapSync(options.swapSync);

    if (options.capturing()) {
        load(*demo);
        capture();
    } else {
        playLive();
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

    loaded.script = runDemoScript(scriptName, loaded.timeline, r, loaded.musicName);
    return !loaded.script->stoppedByError;
}

bool Player::reload(double at) {
    auto next = std::make_unique<LoadedDemo>();
    next->renderer.shaderFolder = renderer().shaderFolder;
    std::string failure;
    try {
        if (load(*next)) {
            next->timeline.start();
            skip(*next, at, 1.0f / 60.0f);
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
        std::fprintf(stderr, "kazdemo: reload failed: %s; the last good demo plays on.\n",
                     failure.c_str());
        return false;
    }
    // The old demo's scene leaves the old renderer as it goes.
    demo = std::move(next);
    ++reloads;
    std::fprintf(stderr, "kazdemo: reloaded the demo at %.2f s.\n", at);
    return true;
}

void Player::playLive() {
    // With --watch, a demo whose files do not load at start-up (a missing scene file, a shader
    // that does not compile) is reported, and the player waits for them to be mended.
    bool playing = true;
    try {
        load(*demo);
    } catch (const Exception& error) {
        if (!options.watch)
            throw;
        std::fprintf(stderr, "kazdemo: the demo did not load: %s; waiting for a change.\n",
                     oneLine(error).c_str());
        auto empty = std::make_unique<LoadedDemo>();
        empty->renderer.shaderFolder = renderer().shaderFolder;
        demo = std::move(empty);
        playing = false;
    }

    SoundSystem* sound = SoundSystem::instance();
    // Started a moment before the first frame; on the counter clock not synchronised with the
    // timeline after.
    MusicStream music;
    MusicChannel channel;
    auto startMusic = [&](double position) {
        channel.stop();
        music.close();
        // A demo without music has nothing to open (the bare asset folder is no music file).
        if (musicName().empty())
            return;
        music.open(assetFolder + musicName(), sound);
        music.setLoop(false);
        channel = music.play();
        if (position > 0.0 && !channel.setPosition(position) && music.isOpen())
            std::fputs("kazdemo: the music cannot seek; it plays from its start.\n", stderr);
    };
    if (playing) {
        startMusic(0.0);
        timeline().start();
        skip(*demo, options.start, 1.0f / 60.0f);
        if (options.start > 0.0 && !channel.setPosition(options.start) && music.isOpen())
            std::fputs("kazdemo: the music cannot seek; it plays from its start.\n", stderr);
    }

    platform::WindowSystem& windows = platform::windowSystem();
    const double frequency = static_cast<double>(windows.counterFrequency());
    uint64_t previous = windows.counter();
    // With the music clock, frame times are the steps of the playback position; the counter
    // takes over when the music cannot tell its position or has ended.
    const bool musicClock = options.clock == FrameClock::Music;
    double previousPosition = musicClock ? channel.position() : -1.0;

    // --watch: the asset folder (the script, scene files, textures, music) and the shader set.
    std::unique_ptr<FileWatcher> watcher;
    auto lastLook = std::chrono::steady_clock::now();
    if (options.watch) {
        watcher = std::make_unique<FileWatcher>();
        std::filesystem::path assets(assetFolder);
        watcher->watch(assets.has_filename() ? assets.parent_path() : assets);
        watcher->watch(renderer().shaderFolder);
        if (watcher->empty())
            std::fputs("kazdemo: --watch found no files to watch.\n", stderr);
    }
    auto reloadOnChange = [&] {
        if (!watcher || secondsSince(lastLook) < watchInterval)
            return;
        lastLook = std::chrono::steady_clock::now();
        const std::vector<std::filesystem::path> changed = watcher->poll();
        if (changed.empty())
            return;
        const std::string oldMusic = assetFolder + musicName();
        if (!reload(timeline().position()))
            return;
        // The music restarts only when the script names another file or the file changed.
        const std::string newMusic = assetFolder + musicName();
        const bool musicChanged =
            newMusic != oldMusic ||
            std::any_of(changed.begin(), changed.end(), [&](const std::filesystem::path& p) {
                std::error_code error;
                return std::filesystem::equivalent(p, newMusic, error);
            });
        // The music played on while the demo loaded, and the next frame's time catches the
        // picture up with it; music started afresh starts where the picture is.
        if (musicChanged) {
            startMusic(timeline().position());
            previous = windows.counter();
            previousPosition = musicClock ? channel.position() : -1.0;
        }
    };

    std::vector<platform::WindowEvent> events;
    // --watch, once the demo has ended (or did not load): waits until a change of its files
    // loads, and then plays it from the start time. False when the user quit instead.
    auto waitForChange = [&] {
        if (playing)
            std::fputs("kazdemo: the demo has ended; waiting for a change (Escape quits).\n",
                       stderr);
        waitingForChange = true;
        while (!quitRequested) {
            events.clear();
            windows.pumpMessages(events);
            if (platform::containsQuit(events)) {
                quitRequested = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (secondsSince(lastLook) < watchInterval)
                continue;
            lastLook = std::chrono::steady_clock::now();
            if (!watcher->poll().empty() && reload(options.start)) {
                waitingForChange = false;
                startMusic(timeline().position());
                previous = windows.counter();
                previousPosition = musicClock ? channel.position() : -1.0;
                return true;
            }
        }
        waitingForChange = false;
        return false;
    };

    for (;;) {
        // The exit test comes before the message pump, so the frame in which Escape arrives
        // is still updated and drawn.
        while (playing && !timeline().isFinished() && !quitRequested) {
            events.clear();
            windows.pumpMessages(events);
            if (platform::containsQuit(events))
                quitRequested = true;
            const uint64_t now = windows.counter();
            float dt = static_cast<float>(static_cast<double>(now - previous) / frequency);
            previous = now;
            if (musicClock) {
                const double position = channel.position();
                if (position >= 0.0 && previousPosition >= 0.0)
                    dt = static_cast<float>(std::max(0.0, position - previousPosition));
                previousPosition = position;
            }
            timeline().update(dt);
            drawFrame(dt);
            reloadOnChange();
        }
        if (quitRequested)
            break;
        if (!options.loop || !playing || timeline().sceneCount() == 0) {
            if (!watcher || !waitForChange())
                break;
            playing = true;
            continue;
        }
        timeline().restart();
        channel.stop();
        channel = music.play();
        previous = windows.counter();
        previousPosition = musicClock ? channel.position() : -1.0;
    }

    channel.stop();
    music.close();
}

void Player::capture() {
    const float step = 1.0f / static_cast<float>(options.fps);
    CaptureTarget target;
    target.path = options.capture;
    target.width = options.width;
    target.height = options.height;
    target.fps = options.fps;
    const std::string music = assetFolder + musicName();
    if (!musicName().empty() && std::filesystem::is_regular_file(music))
        target.musicPath = music;
    target.musicOffset = static_cast<double>(options.firstFrame) / options.fps;
    std::optional<FrameCapture> writer;
    if (!captureDrawOnly)
        writer.emplace(target);

    timeline().start();
    D3D9Device* d3d = dynamic_cast<D3D9Device*>(device);
    if (!d3d)
        throw Exception("KAZ Application (Player)", "Cannot capture",
                        "The render module cannot read frames back");

    // An estimate for the progress line: scenes switch on frame boundaries.
    const uint64_t whole =
        static_cast<uint64_t>(std::ceil(double(timeline().totalDuration()) * options.fps));
    const uint64_t last = std::min(options.endFrame, std::max(whole, options.firstFrame));
    const uint64_t planned = last - options.firstFrame;

    platform::WindowSystem& windows = platform::windowSystem();
    std::vector<platform::WindowEvent> events;
    const auto began = std::chrono::steady_clock::now();
    double reported = 0.0;
    uint64_t captured = 0;
    // On a terminal the progress is one line rewritten in place a few times a second; in a log
    // it is a line about every second.
    const bool terminal = ::isatty(::fileno(stderr)) != 0;
    const double interval = terminal ? 0.25 : 1.0;
    auto progress = [&](bool done) {
        const double elapsed = secondsSince(began);
        if (!done && elapsed - reported < interval)
            return;
        reported = elapsed;
        const double rate = elapsed > 0.0 ? captured / elapsed : 0.0;
        const double left =
            rate > 0.0 && planned > captured ? double(planned - captured) / rate : 0.0;
        std::fprintf(stderr,
                     "%skazdemo: captured %llu of %llu frames, %.1f frames/s, %.0f s left%s%s",
                     terminal ? "\r" : "", static_cast<unsigned long long>(captured),
                     static_cast<unsigned long long>(std::max(planned, captured)), rate, left,
                     done ? " (done)" : "", terminal ? (done ? "\033[K\n" : "\033[K") : "\n");
        std::fflush(stderr);
    };

    // Each frame's read-back is started when it is drawn and finished after the next one is
    // drawn, so the renderer does not wait for the copy; the writer encodes on its own thread.
    std::optional<uint64_t> reading;
    auto finishReading = [&] {
        if (reading)
            writer->add(*reading, d3d->FinishBackBufferReadBack());
        reading.reset();
    };

    // Frame k shows the demo at time k / fps: the first update advances nothing. The frame in
    // which the timeline ends lies past the demo and is not drawn.
    for (uint64_t frame = 0; frame < options.endFrame && !quitRequested; ++frame) {
        events.clear();
        windows.pumpMessages(events);
        if (platform::containsQuit(events))
            quitRequested = true;
        const float dt = frame == 0 ? 0.0f : step;
        timeline().update(dt);
        if (timeline().isFinished())
            break;
        if (frame < options.firstFrame) {
            renderer().advanceTime(dt);
            continue;
        }
        drawFrame(dt);
        if (writer) {
            d3d->StartBackBufferReadBack();
            finishReading();
            reading = frame;
        }
        ++captured;
        progress(false);
    }
    if (writer) {
        finishReading();
        writer->finish();
    }
    progress(true);
}

void Player::skip(LoadedDemo& loaded, double seconds, float step) {
    double done = 0.0;
    while (done < seconds && !loaded.timeline.isFinished()) {
        const float dt = static_cast<float>(std::min<double>(step, seconds - done));
        loaded.timeline.update(dt);
        loaded.renderer.advanceTime(dt);
        done += dt;
    }
}

void Player::drawFrame(float dt) {
    const uint64_t drawsBefore = options.stats ? drawCalls() : 0;
    const auto began = std::chrono::steady_clock::now();
    renderer().renderFrame(dt);
    ++framesDrawn;
    if (options.stats) {
        frameSeconds.push_back(secondsSince(began));
        frameDraws.push_back(drawCalls() - drawsBefore);
    }
    if (frameDrawn)
        frameDrawn(framesDrawn);
}

uint64_t Player::drawCalls() const {
    const auto* d3d = dynamic_cast<const D3D9Device*>(device);
    const auto* gl =
        d3d ? dynamic_cast<const platform::GLGraphicsDevice*>(d3d->GetPlatformDevice()) : nullptr;
    return gl ? gl->stats().draws : 0;
}

std::string Player::statsReport() const {
    char text[512];
    if (frameSeconds.empty()) {
        std::snprintf(text, sizeof text, "kazdemo: frames drawn: 0\n");
        return text;
    }
    std::vector<double> sorted = frameSeconds;
    std::sort(sorted.begin(), sorted.end());
    const double mean =
        std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    // Nearest rank: the smallest time that 95 % of the frames do not exceed.
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
    const double p95 = sorted[std::max<size_t>(rank, 1) - 1];
    const double draws =
        static_cast<double>(std::accumulate(frameDraws.begin(), frameDraws.end(), uint64_t(0))) /
        static_cast<double>(frameDraws.size());
    std::snprintf(text, sizeof text,
                  "kazdemo: frames drawn: %llu\n"
                  "kazdemo: frame time: mean %.3f ms, 95th percentile %.3f ms\n"
                  "kazdemo: draw calls per frame: %.1f\n",
                  static_cast<unsigned long long>(framesDrawn), mean * 1000.0, p95 * 1000.0, draws);
    return text;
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
