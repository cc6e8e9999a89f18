/*
 * Hands out one window system for the whole process: an installed one wins over the SDL one, which
 * is built on demand and kept.
 */
#include "platform/window/WindowSystem.h"

#include <algorithm>

#include "platform/window/SdlWindowSystem.h"

namespace KAZ::platform {

namespace {
WindowSystem* installed = nullptr;
std::unique_ptr<SdlWindowSystem> sdlSystem;
} // namespace

bool containsQuit(const std::vector<WindowEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const WindowEvent& e) { return e.type == WindowEventType::Quit; });
}

WindowSystem& windowSystem() {
    if (installed)
        return *installed;
    if (!sdlSystem)
        sdlSystem = std::make_unique<SdlWindowSystem>();
    return *sdlSystem;
}

void setWindowSystem(WindowSystem* system) {
    // An SDL system that was already built stays alive behind the installed one.
    installed = system;
}

} // namespace KAZ::platform
