/*
 * Implements the window system on SDL: windows with OpenGL attributes, display modes, events and
 * the timer. Callers hold numeric handles, which the windows map turns into SDL windows; calls
 * with an unknown handle have no effect or report zero size. The constructor starts the SDL
 * subsystems that the other methods rely on, and the destructor releases them after the windows.
 * Input flows from SDL's queue through pumpMessages, which uses keyCode to translate keys and adds
 * Quit events of its own.
 */
#include "platform/window/SdlWindowSystem.h"

#include <SDL.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace KAZ::platform {

namespace {

// The virtual-key number of an SDL key, 0 for keys the engine has no number for.
int32_t keyCode(SDL_Keycode key) {
    // SDL's letter keycodes are the lower-case ASCII codes, while the engine's numbers are the
    // upper-case ones: SDLK_c is 2 past SDLK_a and becomes 'A' + 2, which is 'C'.
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    // SDL's digit keycodes are the ASCII digits, so they pass through unchanged.
    if (key >= SDLK_0 && key <= SDLK_9)
        return key;
    // SDL numbers F1 to F12 consecutively, so the offset carries over: F5 gives KeyF1 + 4.
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return KeyF1 + (key - SDLK_F1);
    switch (key) {
    case SDLK_ESCAPE:
        return KeyEscape;
    case SDLK_TAB:
        return KeyTab;
    case SDLK_RETURN:
    // The keypad's Enter is reported as Return, so the two cannot be told apart later.
    case SDLK_KP_ENTER:
        return KeyReturn;
    case SDLK_SPACE:
        return KeySpace;
    case SDLK_END:
        return KeyEnd;
    case SDLK_HOME:
        return KeyHome;
    case SDLK_LEFT:
        return KeyLeft;
    case SDLK_UP:
        return KeyUp;
    case SDLK_RIGHT:
        return KeyRight;
    case SDLK_DOWN:
        return KeyDown;
    case SDLK_COMMA:
        return KeyComma;
    case SDLK_PERIOD:
        return KeyPeriod;
    default:
        return 0;
    }
}

} // namespace

SdlWindowSystem::SdlWindowSystem() {
    // SDL counts the starts of each subsystem, so this one is balanced by the quit in the
    // destructor. If the constructor throws, the destructor does not run.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
        throw std::runtime_error(std::string("SDL video could not start: ") + SDL_GetError());
    // The first window system keeps video and the OpenGL library loaded for the life of the
    // process: SDL unloads the library with the last OpenGL window, and reloading it for the
    // next one orphans the driver's own allocations.
    static const bool keptLoaded =
        SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && SDL_GL_LoadLibrary(nullptr) == 0;
    (void)keptLoaded;
}

SdlWindowSystem::~SdlWindowSystem() {
    // Windows go first, while the video subsystem they belong to is still running.
    for (auto& [handle, window] : windows)
        SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
}

WindowHandle SdlWindowSystem::createWindow(const std::string& title, int width, int height,
                                           bool fullscreen) {
    // Windows carry OpenGL 3.3 core contexts; the back buffer is an offscreen framebuffer, so
    // the window's own framebuffer needs no depth or stencil.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    // SDL reads these attributes when it creates the window, so they must all be set before
    // SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
#ifndef NDEBUG
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
#endif
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    // This flag keeps the desktop's display mode and covers the screen, so width and height do not
    // switch the mode.
    if (fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), 0, 0, width, height, flags);
    // A failed creation returns 0, which is never a valid handle because it is what callers test
    // for, and leaves nextHandle unchanged.
    if (!window)
        return 0;
    WindowHandle handle = nextHandle++;
    windows[handle] = window;
    return handle;
}

void SdlWindowSystem::destroyWindow(WindowHandle window) {
    auto it = windows.find(window);
    if (it == windows.end())
        return;
    SDL_DestroyWindow(it->second);
    // The entry goes together with the window, so later lookups find nothing instead of a dangling
    // pointer, and the destructor does not destroy it twice.
    windows.erase(it);
}

SDL_Window* SdlWindowSystem::sdlWindow(WindowHandle window) const {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second;
}

void SdlWindowSystem::setWindowRect(WindowHandle window, int x, int y, int width, int height) {
    if (SDL_Window* w = sdlWindow(window)) {
        SDL_SetWindowSize(w, width, height);
        SDL_SetWindowPosition(w, x, y);
        SDL_RaiseWindow(w);
    }
}

void SdlWindowSystem::setFullscreen(WindowHandle window, bool fullscreen) {
    if (SDL_Window* w = sdlWindow(window))
        SDL_SetWindowFullscreen(w, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void SdlWindowSystem::getDrawableSize(WindowHandle window, int& width, int& height) {
    // Set first so that an unknown handle leaves both at 0 rather than at the caller's old values.
    width = height = 0;
    if (SDL_Window* w = sdlWindow(window))
        SDL_GL_GetDrawableSize(w, &width, &height);
}

// Builds the list anew from the first display on each call, in SDL's order. displayModeCount and
// displayMode both rely on it, so an index fits a count only while the display's modes stay the
// same.
std::vector<VideoMode> SdlWindowSystem::modes(int bitsPerPixel) const {
    std::vector<VideoMode> list16, list32;
    // SDL returns a negative number on failure; the loop then does not run and the result is
    // empty.
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
            continue;
        // SDL counts only the bits that carry colour or alpha, so a 32-bit pixel without alpha
        // reports 24 and belongs with the 32-bit modes. Likewise 15 counts as 16, and lower depths
        // are dropped.
        int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
        VideoMode entry{mode.w, mode.h, mode.refresh_rate};
        if (bits == 15 || bits == 16)
            list16.push_back(entry);
        else if (bits >= 24)
            list32.push_back(entry);
    }
    if (bitsPerPixel == 32)
        return list32;
    if (bitsPerPixel != 16)
        return {};
    // Desktops rarely list 16-bit modes; our back buffer is an offscreen framebuffer of any
    // format, so a 16-bit picture can go to every mode the display has.
    return list16.empty() ? list32 : list16;
}

int SdlWindowSystem::displayModeCount(int bitsPerPixel) {
    return static_cast<int>(modes(bitsPerPixel).size());
}

VideoMode SdlWindowSystem::displayMode(int bitsPerPixel, int index) {
    std::vector<VideoMode> list = modes(bitsPerPixel);
    // An index outside the list, including any index into an empty one, gives an empty mode.
    if (index < 0 || index >= static_cast<int>(list.size()))
        return {};
    return list[static_cast<size_t>(index)];
}

// Takes everything waiting in SDL's queue without blocking and appends it to events in order.
void SdlWindowSystem::pumpMessages(std::vector<WindowEvent>& events) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            events.push_back({WindowEventType::Quit, 0, 0});
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = event.type == SDL_KEYDOWN;
            const int32_t key = keyCode(event.key.keysym.sym);
            const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            // Stays 0 when the SDL window id matches none of the open windows, for instance when
            // the window was destroyed with the event still queued.
            WindowHandle window = 0;
            for (auto& [handle, w] : windows)
                if (SDL_GetWindowID(w) == event.key.windowID)
                    window = handle;
            // Keys without an engine number are still passed on, with key 0. The repeat mark is
            // set only for key down.
            events.push_back({down ? WindowEventType::KeyDown : WindowEventType::KeyUp, key, window,
                              shift, down && event.key.repeat != 0});
            // Quit follows the key event, so the reader sees the Escape press first.
            if (down && key == KeyEscape)
                events.push_back({WindowEventType::Quit, 0, window});
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                WindowHandle window = 0;
                for (auto& [handle, w] : windows)
                    if (SDL_GetWindowID(w) == event.window.windowID)
                        window = handle;
                events.push_back({WindowEventType::Close, 0, window});
                events.push_back({WindowEventType::Quit, 0, window});
            } else {
                // Events the engine does not interpret are still passed on as Other, so the caller
                // can tell that something arrived.
                events.push_back({WindowEventType::Other, 0, 0});
            }
            break;
        default:
            events.push_back({WindowEventType::Other, 0, 0});
            break;
        }
    }
}

void SdlWindowSystem::postQuit() {
    // Goes through SDL's own queue, so the Quit comes out of a later poll in pumpMessages, behind
    // events already waiting, and names no window.
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

void SdlWindowSystem::showCursor(bool show) {
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// Raw ticks: a difference divided by counterFrequency gives seconds, so 500 ticks at 1000 per
// second are 0.5.
uint64_t SdlWindowSystem::counter() {
    return SDL_GetPerformanceCounter();
}

uint64_t SdlWindowSystem::counterFrequency() {
    return SDL_GetPerformanceFrequency();
}

std::string SdlWindowSystem::executablePath() {
    std::error_code error;
    // On Linux this link points to the running program. Passing error makes a failed read return
    // an empty string below instead of throwing.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return path.string();
    return {};
}

} // namespace KAZ::platform
