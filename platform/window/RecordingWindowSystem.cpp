/*
 * Stands in for a real window system by answering from public fields and logging most calls as
 * text in calls. Creating, destroying and resizing windows keep the windows map current, and
 * getDrawableSize reads it back. Events pass through one queue, pending: pushEvent and postQuit
 * append to it, and pumpMessages empties it into the caller's list.
 */
#include "platform/window/RecordingWindowSystem.h"

#include <string>

namespace KAZ::platform {

// The call is logged before failCreateWindow is looked at, so a refused window still shows in
// calls. A refusal returns 0 and uses up no handle.
WindowHandle RecordingWindowSystem::createWindow(const std::string& title, int width, int height,
                                                 bool fullscreen) {
    calls.push_back("createWindow(" + title + "," + std::to_string(width) + "," +
                    std::to_string(height) + "," + std::to_string(fullscreen ? 1 : 0) + ")");
    if (failCreateWindow)
        return 0;
    // Handles count up from 1 and are not reused after destroyWindow, so a stale handle cannot
    // match a newer window.
    WindowHandle handle = nextHandle++;
    windows[handle] = {width, height};
    return handle;
}

void RecordingWindowSystem::destroyWindow(WindowHandle window) {
    calls.push_back("destroyWindow(" + std::to_string(window) + ")");
    windows.erase(window);
}

void RecordingWindowSystem::setWindowRect(WindowHandle window, int x, int y, int width,
                                          int height) {
    calls.push_back("setWindowRect(" + std::to_string(window) + "," + std::to_string(x) + "," +
                    std::to_string(y) + "," + std::to_string(width) + "," + std::to_string(height) +
                    ")");
    // Looked up with find because operator[] would add an entry for a handle that is not open.
    auto it = windows.find(window);
    if (it != windows.end())
        it->second = {width, height};
}

void RecordingWindowSystem::setFullscreen(WindowHandle window, bool fullscreen) {
    calls.push_back("setFullscreen(" + std::to_string(window) + "," +
                    std::to_string(fullscreen ? 1 : 0) + ")");
}

// Not logged, and an unknown or destroyed handle gives 0 by 0.
void RecordingWindowSystem::getDrawableSize(WindowHandle window, int& width, int& height) {
    auto it = windows.find(window);
    width = it == windows.end() ? 0 : it->second.first;
    height = it == windows.end() ? 0 : it->second.second;
}

int RecordingWindowSystem::displayModeCount(int bitsPerPixel) {
    calls.push_back("displayModeCount(" + std::to_string(bitsPerPixel) + ")");
    if (bitsPerPixel == 16)
        return static_cast<int>(modes16.size());
    if (bitsPerPixel == 32)
        return static_cast<int>(modes32.size());
    return 0;
}

VideoMode RecordingWindowSystem::displayMode(int bitsPerPixel, int index) {
    calls.push_back("displayMode(" + std::to_string(bitsPerPixel) + "," + std::to_string(index) +
                    ")");
    const std::vector<VideoMode>* list = bitsPerPixel == 16   ? &modes16
                                         : bitsPerPixel == 32 ? &modes32
                                                              : nullptr;
    // The negative test must come before the cast to size_t. A bad index or a depth other than 16
    // or 32 gives an empty mode.
    if (!list || index < 0 || index >= static_cast<int>(list->size()))
        return {};
    return (*list)[static_cast<size_t>(index)];
}

void RecordingWindowSystem::pushEvent(const WindowEvent& event) {
    pending.push_back(event);
    // The Quit goes in right behind its cause and carries the same window. Releasing Escape adds
    // none.
    if ((event.type == WindowEventType::KeyDown && event.key == KeyEscape) ||
        event.type == WindowEventType::Close)
        pending.push_back({WindowEventType::Quit, 0, event.window});
}

void RecordingWindowSystem::pumpMessages(std::vector<WindowEvent>& events) {
    calls.push_back("pumpMessages()");
    if (onPump)
        onPump();
    // Drained after onPump, so events queued by that callback arrive in this same pump. The
    // caller's list is appended to, not cleared.
    while (!pending.empty()) {
        events.push_back(pending.front());
        pending.pop_front();
    }
}

void RecordingWindowSystem::postQuit() {
    calls.push_back("postQuit()");
    pending.push_back({WindowEventType::Quit, 0, 0});
}

void RecordingWindowSystem::showCursor(bool show) {
    calls.push_back("showCursor(" + std::to_string(show ? 1 : 0) + ")");
    cursorVisible = show;
}

// Returns the value before the step: with the defaults, successive calls give 0, 1000, 2000, which
// at a frequency of 1000000 are one millisecond apart.
uint64_t RecordingWindowSystem::counter() {
    uint64_t value = counterValue;
    counterValue += counterStep;
    return value;
}

uint64_t RecordingWindowSystem::counterFrequency() {
    return frequency;
}

std::string RecordingWindowSystem::executablePath() {
    return path;
}

} // namespace KAZ::platform
