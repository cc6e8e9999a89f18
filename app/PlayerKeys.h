#pragma once

#include "platform/window/WindowSystem.h"

#include <cstdint>

namespace KAZ {

// What a key pressed in the live player asks for.
struct KeyAction {
    enum class Kind : uint8_t {
        None,
        TogglePause,  // Space
        Seek,         // Left / Right: `seconds` back (negative) or forward
        Step,         // , / . while paused: one frame (`seconds` = -1/60 or 1/60)
        Home,         // back to the start time
        Screenshot,   // F12
        ToggleStatus, // Tab
        ToggleKeys,   // F1
    };
    Kind kind = Kind::None;
    double seconds = 0.0;
};

// The seek steps and the frame step of the live player's keys.
constexpr double kSeekSeconds = 5.0;
constexpr double kFineSeekSeconds = 1.0;
constexpr double kFrameSeconds = 1.0 / 60.0;

// The action of a window event: only key presses have one (Escape is the quit message's).
// A held key's repeats seek and step again; the toggles, Home and F12 act on the first press
// only, so holding Space does not flip the pause on every repeat nor F12 write a picture each.
KeyAction keyAction(const platform::WindowEvent& event);

} // namespace KAZ
