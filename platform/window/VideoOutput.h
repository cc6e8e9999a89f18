#pragma once

#include <string>

namespace KAZ::platform {

// Where windows go, as chooseVideoOutput decided it.
struct VideoOutput {
    // True when a window on a display can be opened and will be.
    bool window = false;
    // False when the choice was the user's (KAZ_HEADLESS or SDL_VIDEODRIVER), true when it
    // was made by trying the display.
    bool probed = false;
    // For the user: where the window opens ("a window on the x11 display :5"), or why none
    // does ("neither DISPLAY nor WAYLAND_DISPLAY is set").
    std::string description;
};

// Chooses where windows go, before the window system starts. KAZ_HEADLESS (set, not "0")
// selects SDL's offscreen driver, which renders OpenGL on Mesa without a display; an
// SDL_VIDEODRIVER chosen by the user is kept. Otherwise, with DISPLAY or WAYLAND_DISPLAY set,
// a hidden window with an OpenGL context is opened and closed again: only when that works is
// the display used. A stale DISPLAY, a display that refuses the connection or one without
// OpenGL selects the offscreen driver instead, and the description says why.
VideoOutput chooseVideoOutput();

} // namespace KAZ::platform
