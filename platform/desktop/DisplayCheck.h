#pragma once

// Before the application object exists: can the window system that Qt is
// about to use be reached at all? Without one, Qt aborts the program
// ("could not connect to display"); this check lets the program say so in a
// line of its own and end with an error instead. It is lenient: whatever it
// cannot judge (a display on another host, a platform it does not know) it
// leaves to Qt.

#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform {

// The kinds of display a start needs, from the platform Qt is told to use
// (its -platform argument or QT_QPA_PLATFORM: a ";" list of fallbacks, each
// with optional ":options"). Empty: Qt's own choice, Wayland or X11.
struct DisplayNeed {
    bool wayland = false;
    bool x11 = false;
    // False for a platform that needs no display (offscreen, vnc, eglfs...)
    // or one this check does not know: then nothing is checked.
    bool checked = false;
    bool operator==(const DisplayNeed&) const = default;
};
DisplayNeed DisplayNeedFor(std::string_view platform);

// An X display name (DISPLAY) as the check sees it.
struct XDisplay {
    enum class Kind {
        Malformed, // no X library would connect to it
        Local,     // ":N" or "unix:N", with an optional ".screen"
        Remote,    // anything with a host: not checked here
    };
    Kind kind = Kind::Malformed;
    std::string socketPath; // for Local: /tmp/.X11-unix/XN
    bool operator==(const XDisplay&) const = default;
};
XDisplay ParseXDisplay(std::string_view display);

// Where the Wayland compositor listens: WAYLAND_DISPLAY as an absolute path,
// or as a name in XDG_RUNTIME_DIR ("wayland-0" when it is empty, as the
// Wayland client library does). Nothing without a runtime folder.
std::optional<std::string> WaylandSocketPath(std::string_view waylandDisplay,
                                             std::string_view runtimeDir);

// True when a display of a kind the start needs can be reached, or when
// nothing needs checking. Otherwise writes one line saying so to standard
// error and gives false; the caller then ends the program.
bool DisplayReachable(int argc, char** argv);

} // namespace tunelark::platform
