#include "app/Player.h"

#include "app/DemoScript.h"
#include "core/EngineSettings.h"
#include "core/Exception.h"
#include "graphics/Camera.h"
#include "graphics/Device.h"
#include "graphics/RenderSystem.h"
#include "platform/window/WindowSystem.h"
#include "sound/MusicStream.h"
#include "sound/SoundSystem.h"

#include <exception>
#include <vector>

namespace KAZ {

Player::Player() : timeline(renderer) {}

Player::~Player() = default;

namespace {

// A window system that could not start has no cursor to show; its error is reported by the
// handler of the run.
void showCursor(bool show) {
    try {
        platform::windowSystem().showCursor(show);
    } catch (const std::exception&) {
    }
}

} // namespace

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
    const EngineSettings settings = demoSettings();
    RenderSystem::LoadRenderModule("d3d9");
    device = RenderSystem::CreateDevice();
    SoundSystem* sound = SoundSystem::instance();
    sound->init(settings.soundDriverName, 44100, 16, settings.hardwareSound3D != 0);
    device->Create(static_cast<int>(settings.screenWidth), static_cast<int>(settings.screenHeight),
                   true, Depth24S8, true, 0);

    // The fog programs take the density current when the renderer is initialised.
    renderer.fogColor[0] = 0.1f;
    renderer.fogColor[1] = 0.15f;
    renderer.fogColor[2] = 0.2f;
    renderer.fogColor[3] = 1.0f;
    renderer.fogDensity = 0.002f;
    renderer.initialise(device, settings);
    renderer.assetFolder = assetFolder;
    renderer.setSoundSystem(sound);

    // Replaced by the scene camera from the first frame on, when the scene file has one of the
    // name the script gave.
    Camera& camera = *renderer.getCamera();
    camera.SetPerspective(54.0f, 1.333f, 1.0f, 2000.0f);
    const float eye[3] = {100.0f, 100.0f, 100.0f};
    const float target[3] = {0.0f, 0.0f, 0.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    camera.LookAt(eye, target, up, 0.0f);

    renderer.fogColor[0] = 0.025f;
    renderer.fogColor[1] = 0.1f;
    renderer.fogColor[2] = 0.15f;
    renderer.fogColor[3] = 1.0f;
    renderer.fogDensity = 0.002f;
    renderer.volumeLightIntensity = 0.4f;
    renderer.glowIntensity = 1.1f;
    renderer.glowBlur = 0.034f;
    renderer.glowMix = 0.35f;

    script = runDemoScript(scriptName, timeline, renderer, musicName);

    // Started a moment before the first frame and not synchronised with the timeline after.
    MusicStream music;
    music.open(assetFolder + musicName, sound);
    music.setLoop(false);
    MusicChannel channel = music.play();

    timeline.start();

    platform::WindowSystem& windows = platform::windowSystem();
    const double frequency = static_cast<double>(windows.counterFrequency());
    uint64_t previous = windows.counter();
    std::vector<platform::WindowEvent> events;
    // The exit test comes before the message pump, so the frame in which Escape arrives is
    // still updated and drawn.
    while (!timeline.isFinished() && !quitRequested) {
        events.clear();
        windows.pumpMessages(events);
        if (platform::containsQuit(events))
            quitRequested = true;
        const uint64_t now = windows.counter();
        const float dt = static_cast<float>(static_cast<double>(now - previous) / frequency);
        previous = now;
        timeline.update(dt);
        renderer.renderFrame(dt);
        ++framesDrawn;
        if (frameDrawn)
            frameDrawn(framesDrawn);
    }

    channel.stop();
    music.close();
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
