/*
 * Turns one window event into at most one action for the live player. Events that are not key
 * presses, and unwanted repeats, are dropped first; a switch then maps the key.
 */
#include "app/PlayerKeys.h"

namespace KAZ {

KeyAction keyAction(const platform::WindowEvent& event) {
    using Kind = KeyAction::Kind;
    if (event.type != platform::WindowEventType::KeyDown)
        return {};
    // Shift matters to the arrow keys only: Shift+Left gives -1 s and plain Left -5 s, while comma
    // and period move one frame either way.
    const double seek = event.shift ? kFineSeekSeconds : kSeekSeconds;
    const bool seekKey = event.key == platform::KeyLeft || event.key == platform::KeyRight ||
                         event.key == platform::KeyComma || event.key == platform::KeyPeriod;
    if (event.repeat && !seekKey)
        return {};
    switch (event.key) {
    case platform::KeySpace:
        return {Kind::TogglePause, 0.0};
    case platform::KeyLeft:
        return {Kind::Seek, -seek};
    case platform::KeyRight:
        return {Kind::Seek, seek};
    case platform::KeyComma:
        return {Kind::Step, -kFrameSeconds};
    case platform::KeyPeriod:
        return {Kind::Step, kFrameSeconds};
    case platform::KeyHome:
        return {Kind::Home, 0.0};
    case platform::KeyF12:
        return {Kind::Screenshot, 0.0};
    case platform::KeyTab:
        return {Kind::ToggleStatus, 0.0};
    case platform::KeyF1:
        return {Kind::ToggleKeys, 0.0};
    default:
        return {};
    }
}

} // namespace KAZ
