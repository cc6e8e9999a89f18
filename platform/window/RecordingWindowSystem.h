#pragma once

#include "platform/window/WindowSystem.h"

#include <deque>
#include <functional>
#include <map>

namespace KAZ::platform {

// A window system for unit tests: records each call as text ("createWindow(title,800,600,1)")
// and answers from the fields below, which tests set up.
class RecordingWindowSystem final : public WindowSystem {
public:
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

    // Queues an event as the real system would see it: Escape down and Close are followed by
    // a Quit event when pumped.
    void pushEvent(const WindowEvent& event);

    std::vector<std::string> calls;
    // Called by each pumpMessages before it hands out the queued events: a test acts there
    // as a user would between two frames (queues an event, changes a file).
    std::function<void()> onPump;
    bool failCreateWindow = false;
    std::vector<VideoMode> modes16; // returned for 16 bits per pixel
    std::vector<VideoMode> modes32; // returned for 32 bits per pixel
    uint64_t counterValue = 0;
    uint64_t counterStep = 1000; // added to counterValue after each counter() call
    uint64_t frequency = 1000000;
    std::string path = "/opt/kaz/kazdemo";
    bool cursorVisible = true;
    // Open windows and their drawable sizes.
    std::map<WindowHandle, std::pair<int, int>> windows;

private:
    std::deque<WindowEvent> pending;
    WindowHandle nextHandle = 1;
};

} // namespace KAZ::platform
