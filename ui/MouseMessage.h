#pragma once

// The window's names for mouse input, on the tray icon as in the mouse
// procedure. They keep the values of the window messages the program was
// first written against, so that the handlers and their tests speak one
// language whatever the toolkit reports.

#include "platform/desktop/MouseInput.h"

namespace MouseMessage {
inline constexpr unsigned None = 0;
inline constexpr unsigned Move = 512;
inline constexpr unsigned LeftDown = 513;
inline constexpr unsigned LeftUp = 514;
inline constexpr unsigned LeftDoubleClick = 515;
inline constexpr unsigned RightDown = 516;
inline constexpr unsigned RightUp = 517;
inline constexpr unsigned RightDoubleClick = 518;
inline constexpr unsigned MiddleDown = 519;
inline constexpr unsigned MiddleUp = 520;
inline constexpr unsigned MiddleDoubleClick = 521;
inline constexpr unsigned Wheel = 522;
inline constexpr unsigned ExtraDown = 523;
inline constexpr unsigned ExtraUp = 524;
inline constexpr unsigned ExtraDoubleClick = 525;
} // namespace MouseMessage

// The message number with which the window receives the tray icon's reports
// (the mouse message number is its second parameter).
inline constexpr int WM_TRAYICON = 1025;

// The message number of the adapters' mouse input.
unsigned MouseMessageOf(tunelark::platform::MouseInput input);
