#pragma once

#include "platform/window/WindowSystem.h"

#include <map>

struct SDL_Window;

namespace KAZ::platform {

// The window system on SDL2 (video, events, timer). Windows are created for OpenGL output, so
// the graphics device can put a context on them. With no display, SDL's offscreen video driver
// (SDL_VIDEODRIVER=offscreen) gives windows without a screen.
class SdlWindowSystem final : public WindowSystem {
public:
    // Throws std::runtime_error when SDL's video subsystem cannot start.
    SdlWindowSystem();
    ~SdlWindowSystem() override;
    SdlWindowSystem(const SdlWindowSystem&) = delete;
    SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

    WindowHandle createWindow(const std::string& title, int width, int height,
                              bool fullscreen) override;
    void destroyWindow(WindowHandle window) override;
    void setWindowRect(WindowHandle window, int x, int y, int width, int height) override;
    void setFullscreen(WindowHandle window, bool fullscreen) override;
    void getDrawableSize(WindowHandle window, int& width, int& height) override;
    int displayModeCount(int bitsPerPixel) override;
    VideoMode displayMode(int bitsPerPixel, int index) override;
    void pumpMessages(std::vector<WindowEvent>& events) override;
    void postQuit() override;
    void showCursor(bool show) override;
    uint64_t counter() override;
    uint64_t counterFrequency() override;
    std::string executablePath() override;

    // The SDL window behind a handle, null for an unknown one.
    SDL_Window* sdlWindow(WindowHandle window) const;

private:
    std::vector<VideoMode> modes(int bitsPerPixel) const;

    std::map<WindowHandle, SDL_Window*> windows;
    WindowHandle nextHandle = 1;
};

} // namespace KAZ::platform
