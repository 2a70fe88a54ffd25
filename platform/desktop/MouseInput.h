#pragma once

class QEvent;

namespace tunelark::platform {

// Mouse input as the adapters report it, on the tray icon as in the
// application-wide mouse filter: which button did what.
enum class MouseInput {
    None, // not mouse input
    Move,
    LeftDown,
    LeftUp,
    LeftDoubleClick,
    RightDown,
    RightUp,
    RightDoubleClick,
    MiddleDown,
    MiddleUp,
    MiddleDoubleClick,
    Wheel,
    ExtraDown,
    ExtraUp,
    ExtraDoubleClick,
};

// The mouse input an event carries; MouseInput::None for every event that is
// not mouse input.
MouseInput MouseInputOf(const QEvent& event);

} // namespace tunelark::platform
