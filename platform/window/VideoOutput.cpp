#include "platform/window/VideoOutput.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace KAZ::platform {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool chooseVideoOutput() {
    const char* headless = std::getenv("KAZ_HEADLESS");
    if (headless && *headless && std::strcmp(headless, "0") != 0) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        return false;
    }
    if (isSet("SDL_VIDEODRIVER"))
        return false;
    // Only an X11 or Wayland session counts as a display. SDL itself would fall back to its
    // offscreen driver quietly, and probing Wayland without a session prints errors of its own.
    bool display = false;
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            const char* driver = SDL_GetCurrentVideoDriver();
            display = driver && std::strcmp(driver, "offscreen") != 0 &&
                      std::strcmp(driver, "dummy") != 0;
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    if (display)
        return false;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return true;
}

} // namespace KAZ::platform
