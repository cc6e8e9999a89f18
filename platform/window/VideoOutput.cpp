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

// Opens a hidden window with an OpenGL context through SDL's video driver `driver` ("x11" or
// "wayland") and closes it again. Returns an empty text when that worked (the video subsystem
// then stays initialised on that driver), else what failed.
// The driver is named, so SDL neither falls back to its offscreen driver nor probes another
// session (a Wayland probe without a session prints errors of its own).
std::string tryWindow(const char* driver) {
    setenv("SDL_VIDEODRIVER", driver, 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        unsetenv("SDL_VIDEODRIVER");
        return std::string("the display cannot be opened (") + SDL_GetError() + ")";
    }
    std::string failure;
    if (SDL_Window* window =
            SDL_CreateWindow("kazdemo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)) {
        if (SDL_GLContext context = SDL_GL_CreateContext(window))
            SDL_GL_DeleteContext(context);
        else
            failure = std::string("the display gives no OpenGL context (") + SDL_GetError() + ")";
        SDL_DestroyWindow(window);
    } else {
        failure = std::string("no window opens on the display (") + SDL_GetError() + ")";
    }
    // After a window opened, the video subsystem stays up for the player's own window: quitting
    // it would unload the OpenGL library and its driver only for the player to load them again,
    // and what the driver allocated would be left behind in unmapped code.
    if (!failure.empty())
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
    return failure;
}

} // namespace

VideoOutput chooseVideoOutput() {
    VideoOutput output;
    const char* headless = std::getenv("KAZ_HEADLESS");
    if (headless && *headless && std::strcmp(headless, "0") != 0) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        output.description = "KAZ_HEADLESS is set";
        return output;
    }
    if (isSet("SDL_VIDEODRIVER")) {
        const std::string driver = std::getenv("SDL_VIDEODRIVER");
        output.window = driver != "offscreen" && driver != "dummy";
        output.description = output.window ? "a window through SDL_VIDEODRIVER=" + driver
                                           : "SDL_VIDEODRIVER=" + driver + " asks for none";
        return output;
    }
    output.probed = true;
    // Only an X11 or Wayland session counts as a display, and only when a window with an
    // OpenGL context really opens on it: SDL itself would fall back to its offscreen driver
    // quietly when the session named is gone.
    std::string failure = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    for (const char* driver : {"wayland", "x11"}) {
        const char* where =
            std::getenv(std::strcmp(driver, "x11") == 0 ? "DISPLAY" : "WAYLAND_DISPLAY");
        if (!where || !*where)
            continue;
        failure = tryWindow(driver);
        if (failure.empty()) {
            // The driver that worked is kept, so the player's window opens where the probe's
            // did.
            setenv("SDL_VIDEODRIVER", driver, 1);
            output.window = true;
            output.description = std::string("a window on the ") + driver + " display " + where;
            return output;
        }
        failure += std::string(" on the ") + driver + " display " + where;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    output.description = failure;
    return output;
}

} // namespace KAZ::platform
