#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KAZ::platform {

// Identifies an output window of a WindowSystem; 0 is no window.
using WindowHandle = uint32_t;

struct VideoMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshRate = 0; // Hz, 0 when unknown
};

enum class WindowEventType : uint8_t {
    KeyDown, // key holds the key code (KeyEscape for Escape)
    KeyUp,
    Close, // the user closed an output window
    Quit,  // the quit message: follows Escape down and every Close
    Other,
};

struct WindowEvent {
    WindowEventType type = WindowEventType::Other;
    int32_t key = 0;
    WindowHandle window = 0;
    // A Shift key was held when the key went down or up.
    bool shift = false;
    // A KeyDown the system repeats while the key is held, not a new press.
    bool repeat = false;
};

// Key codes are the original platform's virtual-key numbers: letters and digits are their
// upper-case ASCII codes; keys without a number of their own here are 0.
constexpr int32_t KeyEscape = 27;
constexpr int32_t KeyTab = 9;
constexpr int32_t KeyReturn = 13;
constexpr int32_t KeySpace = 32;
constexpr int32_t KeyEnd = 35;
constexpr int32_t KeyHome = 36;
constexpr int32_t KeyLeft = 37;
constexpr int32_t KeyUp = 38;
constexpr int32_t KeyRight = 39;
constexpr int32_t KeyDown = 40;
constexpr int32_t KeyF1 = 112; // F1 to F12 are 112 to 123
constexpr int32_t KeyF12 = 123;
constexpr int32_t KeyComma = 188;
constexpr int32_t KeyPeriod = 190;

// Windows, the message pump, the mouse cursor, the high-resolution counter and the executable's
// path: the operating-system services the engine calls outside the graphics device.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Opens and shows a window at (0, 0) with a caption only (not resizable), of outer size
    // width x height, or covering the display when fullscreen. Returns 0 on failure.
    virtual WindowHandle createWindow(const std::string& title, int width, int height,
                                      bool fullscreen) = 0;
    // Closes the window; unknown handles and 0 are ignored. Produces no Close event.
    virtual void destroyWindow(WindowHandle window) = 0;
    // Moves the window to (x, y) with outer size width x height (windowed mode).
    virtual void setWindowRect(WindowHandle window, int x, int y, int width, int height) = 0;
    virtual void setFullscreen(WindowHandle window, bool fullscreen) = 0;
    // The window's drawable area in pixels, (0, 0) for an unknown handle.
    virtual void getDrawableSize(WindowHandle window, int& width, int& height) = 0;

    // Display modes of the primary display for 16- or 32-bit colour, in the display's order;
    // one entry per (size, refresh rate). Other depths give none.
    virtual int displayModeCount(int bitsPerPixel) = 0;
    virtual VideoMode displayMode(int bitsPerPixel, int index) = 0;

    // Removes every pending message and appends it to `events` in arrival order. Escape
    // pressed and a window closed each append a Quit event right after their own event.
    virtual void pumpMessages(std::vector<WindowEvent>& events) = 0;
    // Queues a Quit event for the next pump.
    virtual void postQuit() = 0;

    virtual void showCursor(bool show) = 0;

    // High-resolution counter: monotonic ticks and ticks per second.
    virtual uint64_t counter() = 0;
    virtual uint64_t counterFrequency() = 0;

    // Full path of the running executable ("" if it cannot be found).
    virtual std::string executablePath() = 0;
};

// True when `events` holds a Quit event.
bool containsQuit(const std::vector<WindowEvent>& events);

// The process-wide window system: the one installed with setWindowSystem, or else the SDL one,
// created on first use.
WindowSystem& windowSystem();
// Installs `system` (not owned, must outlive its use) as the process-wide window system; null
// goes back to the SDL one. Tests install a RecordingWindowSystem.
void setWindowSystem(WindowSystem* system);

} // namespace KAZ::platform
