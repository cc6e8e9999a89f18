#pragma once

namespace KAZ::platform {

// Chooses where windows go, before the window system starts. KAZ_HEADLESS (set, not "0")
// selects SDL's offscreen driver, which renders OpenGL on Mesa without a display; an
// SDL_VIDEODRIVER chosen by the user is kept; otherwise the X11 or Wayland session is tried and,
// when there is none or it cannot be opened, the offscreen driver is selected. Returns true only in
// that last case, so the caller can say once that it plays without a display.
bool chooseVideoOutput();

} // namespace KAZ::platform
