#include "platform/window/VideoOutput.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace KAZ::platform {

bool chooseVideoOutput() {
    const char* headless = std::getenv("KAZ_HEADLESS");
    if (headless && *headless && std::strcmp(headless, "0") != 0) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        return false;
    }
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && *driver)
        return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return true;
}

} // namespace KAZ::platform
