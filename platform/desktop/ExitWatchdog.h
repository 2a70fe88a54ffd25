#pragma once

#include <chrono>

namespace tunelark::platform {

// Ends the process with `code` if it is still running `limit` from now.
// Called once the program has decided to end (its window has closed) and
// again once the message loop has returned: by then the program's own work
// has ended, and what is left is taking the window, the engines and the
// toolkit down. The toolkit's Wayland teardown can hang there for good (its
// display waits for its event thread, which waits for a read the display
// never finishes), which would leave a program that the listener ended
// running out of sight.
void EndWithin(std::chrono::milliseconds limit, int code);

// How long the teardown after the message loop may take: it normally takes
// well under a second.
inline constexpr std::chrono::seconds TeardownLimit{3};

} // namespace tunelark::platform
