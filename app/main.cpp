// The player's entry point. The demo timeline, the script and the scene renderer are not part
// of the program yet; until they are, it brings up what exists in the start-up order of the
// finished player (settings, render module and device, sound system) and shows frames cleared
// to the demo's fog colour until Escape, the window is closed, or ten seconds have passed.

#include "core/EngineSettings.h"
#include "core/Exception.h"
#include "graphics/Device.h"
#include "graphics/RenderSystem.h"
#include "platform/window/WindowSystem.h"
#include "render_d3d9/D3D9Module.h"
#include "sound/SoundSystem.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kRunSeconds = 10.0;

void runFrames(KAZ::Device& device) {
    KAZ::platform::WindowSystem& windows = KAZ::platform::windowSystem();
    const double frequency = static_cast<double>(windows.counterFrequency());
    const uint64_t start = windows.counter();
    std::vector<KAZ::platform::WindowEvent> events;
    for (;;) {
        events.clear();
        windows.pumpMessages(events);
        if (KAZ::platform::containsQuit(events))
            return;
        const double seconds = static_cast<double>(windows.counter() - start) / frequency;
        if (seconds > kRunSeconds)
            return;
        const float pulse = 0.5f + 0.5f * static_cast<float>(std::sin(seconds * 2.0));
        device.BeginScene();
        device.Clear(true, true, false, 0.025f, 0.1f + 0.1f * pulse, 0.15f + 0.2f * pulse, 1.0f);
        device.EndScene();
        device.Present();
    }
}

} // namespace

int main() {
    KAZ::Device* device = nullptr;
    KAZ::platform::WindowSystem& windows = KAZ::platform::windowSystem();
    windows.showCursor(false);
    try {
        const KAZ::EngineSettings settings = KAZ::demoSettings();
        KAZ::RegisterD3D9Module();
        KAZ::RenderSystem::LoadRenderModule("d3d9");
        device = KAZ::RenderSystem::CreateDevice();
        KAZ::SoundSystem::instance()->init(settings.soundDriverName, 44100, 16,
                                           settings.hardwareSound3D);
        device->Create(static_cast<int>(settings.screenWidth),
                       static_cast<int>(settings.screenHeight), true, KAZ::Depth24S8, true, 0);
        runFrames(*device);
    } catch (KAZ::Exception e) {
        windows.showCursor(true);
        if (device)
            device->Destroy();
        KAZ::SoundSystem::shutdown();
        e.show();
    }
    if (device)
        device->Destroy();
    KAZ::SoundSystem::shutdown();
    windows.showCursor(true);
    return 0;
}
