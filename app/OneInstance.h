#pragma once

// One Tunelark a session, as the program's entry uses it: before the window
// exists, this start asks the session bus for the program's name. The start
// that gets it goes on and shows its window; a later start asks that one to
// show itself and ends, without a window and without reading the list.

#include "platform/instance/SingleInstance.h"

#include <chrono>
#include <optional>

class TForm1;

namespace tunelark {

// How long the bus may take to answer each step before the start goes on
// without it: the name (asked of the bus daemon, which answers in well under
// a millisecond), and the running program's answer to "show yourself"
// (which its event loop gives between two events). Both together stay
// within the second a second start may take.
inline constexpr std::chrono::milliseconds ClaimLimit{300};
inline constexpr std::chrono::milliseconds ActivateLimit{500};

// Asks for the name and waits for the answer in an event loop of its own,
// at most ClaimLimit (the window does not exist yet: nothing else waits).
// Nothing when this start is to show its window (it holds the name, or
// there is no bus or no answer); else the exit code of a later start that
// asked the running one to show itself: 0 when it answered, 1 (with a line
// on standard error) when it did not.
std::optional<int> JoinRunningTunelark(platform::SingleInstance& instance,
                                       const platform::Activation& activation);

// From now on a later start's "show yourself" shows and raises the window,
// from the tray or minimised, handing on the later start's activation.
void ShowOnLaterStarts(platform::SingleInstance& instance, TForm1& window);

} // namespace tunelark
