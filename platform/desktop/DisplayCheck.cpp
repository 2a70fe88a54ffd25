/*
 * Works out from the command line and the environment which window systems a start could use, then
 * tries a real connection to their Unix sockets. DisplayReachable gets the platform text,
 * DisplayNeedFor turns it into needs, and WaylandReachable and X11Reachable derive the socket
 * paths that Listening probes. One reachable display is enough, and Wayland is tried before X11.
 * The parsing functions read neither environment nor sockets and are built everywhere; the probing
 * is built on Linux alone.
 */
#include "platform/desktop/DisplayCheck.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tunelark::platform {
namespace {

// Empty text counts as no number, which makes ":" and ":0." malformed display names in
// ParseXDisplay.
bool AllDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

#if defined(__linux__)

// A socket descriptor, closed when it goes.
class Socket {
  public:
    // Non-blocking, so that connect cannot hold up the start when a server's backlog is full;
    // close-on-exec, so that no child program inherits the descriptor.
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_;
};

// Someone listens on the Unix socket `path` (Linux's abstract namespace when
// `abstract`). A full backlog still means a server is there.
bool Listening(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // With Linux's 108-byte sun_path, a file path may have 107 bytes plus its NUL, an abstract
    // name 106 after its leading zero byte.
    if (path.empty() || path.size() + offset >= sizeof address.sun_path) {
        return false;
    }
    // The address was zeroed above, which already supplies the zero byte before an abstract name
    // and the NUL after a path.
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is exactly its bytes; a path ends in its NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    Socket socket;
    if (socket.Fd() < 0) {
        return true; // cannot tell: leave it to Qt
    }
    // A socket file left behind by a dead server gives ECONNREFUSED and a missing one ENOENT; both
    // count as nobody listening. errno is read before the Socket's destructor can change it.
    return ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
           errno == EAGAIN || errno == EINPROGRESS;
}

// Unset and empty variables look the same to callers. The view points into the environment itself,
// so it holds only while that variable is not changed.
std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// Qt takes "-platform NAME" (or "--platform NAME") before its environment.
std::string_view PlatformName(int argc, char** argv) {
    // Stopping one short of the end means a trailing "-platform" without a value is passed over
    // and never read beyond the arguments.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform") {
            return argv[i + 1];
        }
    }
    return Environment("QT_QPA_PLATFORM");
}

// Without WAYLAND_DISPLAY Qt picks Wayland only when told to; the client
// library then tries its default name.
bool WaylandReachable(bool named) {
    if (!Environment("WAYLAND_SOCKET").empty()) {
        return true; // a connection handed over by the parent: Qt's to use
    }
    const std::string_view display = Environment("WAYLAND_DISPLAY");
    if (display.empty() && !named) {
        return false;
    }
    // An empty display gets this far only when Wayland was named; WaylandSocketPath then fills in
    // "wayland-0".
    const std::optional<std::string> path =
        WaylandSocketPath(display, Environment("XDG_RUNTIME_DIR"));
    return path && Listening(*path, false);
}

bool X11Reachable() {
    const std::string_view name = Environment("DISPLAY");
    if (name.empty()) {
        return false;
    }
    const XDisplay display = ParseXDisplay(name);
    switch (display.kind) {
    case XDisplay::Kind::Remote:
        return true;
    case XDisplay::Kind::Local:
        // A server may listen on the abstract name, the socket file or both, so either one will
        // do.
        return Listening(display.socketPath, true) || Listening(display.socketPath, false);
    case XDisplay::Kind::Malformed:
        break;
    }
    return false;
}

#endif // __linux__

} // namespace

DisplayNeed DisplayNeedFor(std::string_view platform) {
    DisplayNeed need;
    bool named = false;
    // Takes one entry per turn. "wayland;xcb:opt" first gives "wayland" and leaves "xcb:opt",
    // which is then cut to "xcb": both needs are set and checked is true.
    while (!platform.empty()) {
        const std::size_t end = platform.find(';');
        std::string_view entry = platform.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, which would keep the whole text
        // and loop forever.
        platform = end == std::string_view::npos ? std::string_view() : platform.substr(end + 1);
        entry = entry.substr(0, entry.find(':'));
        if (entry.empty()) {
            continue;
        }
        named = true;
        if (entry == "xcb") {
            need.x11 = true;
        } else if (entry.starts_with("wayland")) {
            need.wayland = true;
        } else {
            // Drops needs already collected: "xcb;offscreen" comes back unchecked, since the
            // fallback could start without a display.
            return {}; // a platform that may well need no display
        }
    }
    // Reached with nothing named for empty text, but also for text such as ";" whose entries are
    // all empty.
    if (!named) {
        need.wayland = need.x11 = true;
    }
    need.checked = true;
    return need;
}

XDisplay ParseXDisplay(std::string_view display) {
    // The last colon separates host and number. ":1.0" has an empty host and the number "1.0"; the
    // screen "0" is checked and cut off, giving /tmp/.X11-unix/X1.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    const std::string_view host = display.substr(0, colon);
    std::string_view number = display.substr(colon + 1);
    const std::size_t dot = number.find('.');
    if (dot != std::string_view::npos) {
        if (!AllDigits(number.substr(dot + 1))) {
            return {};
        }
        number = number.substr(0, dot);
    }
    if (!AllDigits(number)) {
        return {};
    }
    if (!host.empty() && host != "unix") {
        return {XDisplay::Kind::Remote, {}};
    }
    return {XDisplay::Kind::Local, "/tmp/.X11-unix/X" + std::string(number)};
}

std::optional<std::string> WaylandSocketPath(std::string_view waylandDisplay,
                                             std::string_view runtimeDir) {
    // An absolute path stands by itself, so it works even without a runtime folder.
    if (waylandDisplay.starts_with('/')) {
        return std::string(waylandDisplay);
    }
    if (runtimeDir.empty()) {
        return std::nullopt;
    }
    return std::string(runtimeDir) + "/" +
           std::string(waylandDisplay.empty() ? "wayland-0" : waylandDisplay);
}

bool DisplayReachable(int argc, char** argv) {
#if !defined(__linux__)
    // Elsewhere the window system is always there.
    (void)argc;
    (void)argv;
    return true;
#else
    const std::string_view platform = PlatformName(argc, argv);
    const DisplayNeed need = DisplayNeedFor(platform);
    const bool waylandNamed = platform.find("wayland") != std::string_view::npos;
    // Evaluated left to right: an unchecked need returns before any socket is opened, and X11 is
    // probed only if Wayland did not answer.
    if (!need.checked || (need.wayland && WaylandReachable(waylandNamed)) ||
        (need.x11 && X11Reachable())) {
        return true;
    }
    std::fputs("Tunelark: no display to open the window on (no Wayland or X11 display can be "
               "reached)\n",
               stderr);
    return false;
#endif
}

} // namespace tunelark::platform
