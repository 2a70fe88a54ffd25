// The start without a display: the program says so in one line of its own
// and ends with an error, instead of Qt aborting it. The check reads the
// platform and display names the way Qt and the display libraries do, and
// tells a listening display socket from a stale or missing one. No display
// is started here.
#include "platform/desktop/DisplayCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tunelark::platform {
namespace {

// A semicolon separates alternatives and a colon starts a platform's options, so "xcb:nomitshm"
// gives the same need as "xcb". The empty string and a lone ";" name nothing and leave both
// Wayland and X11 in play. One alternative that needs no display settles the whole list:
// "wayland;offscreen" expects the default DisplayNeed, just like "offscreen".
TEST(DisplayCheck, PlatformNamesGiveTheDisplaysToLookFor) {
    struct Case {
        const char* platform;
        DisplayNeed need;
    };
    const Case cases[] = {
        {"", {true, true, true}},
        {"xcb", {false, true, true}},
        {"wayland", {true, false, true}},
        {"wayland-egl", {true, false, true}},
        {"wayland;xcb", {true, true, true}},
        {"xcb:nomitshm", {false, true, true}},
        {";", {true, true, true}},
        {"offscreen", {}},
        {"vnc:size=800x600", {}},
        {"wayland;offscreen", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayNeedFor(c.platform), c.need) << c.platform;
    }
}

// A local display becomes a socket path built from the number alone, and the screen after the dot
// is dropped: ":12.1" gives X12. A host other than "unix" makes the display Remote, with an empty
// path. Malformed text has to compare equal to a default XDisplay. The row ":0/../../etc" pins
// that only digits may follow the colon, so no other text ends up in the path.
TEST(DisplayCheck, XDisplayNames) {
    using Kind = XDisplay::Kind;
    struct Case {
        const char* display;
        XDisplay parsed;
    };
    const Case cases[] = {
        {":0", {Kind::Local, "/tmp/.X11-unix/X0"}},
        {":12.1", {Kind::Local, "/tmp/.X11-unix/X12"}},
        {"unix:3", {Kind::Local, "/tmp/.X11-unix/X3"}},
        {"localhost:10.0", {Kind::Remote, ""}}, // forwarded over ssh
        {"host.example:0", {Kind::Remote, ""}},
        {"[::1]:0", {Kind::Remote, ""}},
        {"", {}},
        {"0", {}},
        {":", {}},
        {":x", {}},
        {":0.", {}},
        {":0.x", {}},
        {":-1", {}},
        {":0/../../etc", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseXDisplay(c.display), c.parsed) << c.display;
    }
}

// An empty name falls back to wayland-0, and a relative name is joined to the runtime folder. An
// absolute name is used as it is, even without a runtime folder. A relative name without a folder
// has no path at all, which is nullopt and not an empty string.
TEST(DisplayCheck, WaylandSocketPaths) {
    EXPECT_EQ(WaylandSocketPath("wayland-1", "/run/user/1000"), "/run/user/1000/wayland-1");
    EXPECT_EQ(WaylandSocketPath("", "/run/user/1000"), "/run/user/1000/wayland-0");
    EXPECT_EQ(WaylandSocketPath("/tmp/sock", ""), "/tmp/sock");
    EXPECT_EQ(WaylandSocketPath("wayland-1", ""), std::nullopt);
}

// Sets environment variables for one scope and restores them afterwards.
class Environment {
  public:
    // A value of nullopt means the variable is to be unset. The old value is copied into a string
    // before Set runs, because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    // Names that were not set before are held as nullopt, so Set removes them again instead of
    // leaving them empty.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            Set(name, value);
    }
    // A copy would restore the same variables a second time, possibly after a later scope has
    // changed them.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    // Unset and empty are kept apart: nullopt removes the variable, while an empty string sets it
    // to empty. The last argument of setenv, 1, makes it overwrite an existing value.
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A folder standing in for XDG_RUNTIME_DIR, with a socket that listens (as
// a compositor's does) and one that nobody listens on any more (as a
// crashed compositor leaves it).
class RuntimeDir {
  public:
    // The random number in the folder name keeps test runs going on at the same time from sharing
    // sockets. Both sockets are made the same way; they differ only in that the stale one's
    // descriptor is closed, after which a connect to its file is refused.
    RuntimeDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("tunelark-rt-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        listening_ = Listen(path_ / "wayland-live");
        const int stale = Listen(path_ / "wayland-stale");
        ::close(stale); // the file stays, the listener is gone
    }
    ~RuntimeDir() {
        ::close(listening_);
        // The overload with an error code is used so that a failed clean-up does not throw out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;
    std::string Path() const { return path_.string(); }
    // Listen returns -1 on failure, so a descriptor of 0 or more means the live socket is up.
    // Tests that need it to answer assert this first.
    bool Ready() const { return listening_ >= 0; }

  private:
    // Returns a listening descriptor that the caller must close, or -1. The listen queue lets a
    // client's connect succeed although nothing here calls accept.
    static int Listen(const std::filesystem::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The struct starts zeroed and at most size - 1 bytes are copied, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // The checks stop at the first failure, so bind and listen are not tried on a bad
        // descriptor. A socket that was opened but could not be bound or listened on is closed
        // before -1 is returned.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
    std::filesystem::path path_;
    int listening_ = -1;
};

TEST(DisplayCheck, ReachableOnlyWhenADisplayTheStartNeedsListens) {
    RuntimeDir runtime;
    ASSERT_TRUE(runtime.Ready());
    // No X server answers on this display number on a test machine.
    const std::string noX = ":7391";
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X7391"));
    using Env = std::map<std::string, std::optional<std::string>>;
    struct Case {
        const char* name;
        Env env;
        std::vector<std::string> args;
        bool reachable;
    };
    // Relative Wayland names resolve against the runtime folder that the loop below sets. A remote
    // X display and a handed-over connection count as reachable without a listener here, and a
    // platform given as an argument wins over QT_QPA_PLATFORM.
    const Case cases[] = {
        {"nothing set", {}, {}, false},
        {"compositor listening", {{"WAYLAND_DISPLAY", "wayland-live"}}, {}, true},
        {"compositor by path", {{"WAYLAND_DISPLAY", runtime.Path() + "/wayland-live"}}, {}, true},
        {"stale compositor socket", {{"WAYLAND_DISPLAY", "wayland-stale"}}, {}, false},
        {"no compositor socket", {{"WAYLAND_DISPLAY", "wayland-9"}}, {}, false},
        {"X display nobody serves", {{"DISPLAY", noX}}, {}, false},
        {"malformed X display", {{"DISPLAY", "nonsense"}}, {}, false},
        {"X display on another host: Qt's to try", {{"DISPLAY", "host.example:0"}}, {}, true},
        {"handed-over Wayland connection", {{"WAYLAND_SOCKET", "5"}}, {}, true},
        {"compositor, but X11 asked for",
         {{"WAYLAND_DISPLAY", "wayland-live"}, {"QT_QPA_PLATFORM", "xcb"}},
         {},
         false},
        {"dead X, live compositor, Qt's choice",
         {{"WAYLAND_DISPLAY", "wayland-live"}, {"DISPLAY", noX}},
         {},
         true},
        {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
        {"-platform before the environment",
         {{"QT_QPA_PLATFORM", "offscreen"}},
         {"-platform", "xcb"},
         false},
        {"--platform offscreen", {}, {"--platform", "offscreen"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every variable the rows use starts out unset, so the session the tests run in cannot
        // make a row reachable. The row's own values are then laid over this base.
        Env env{{"WAYLAND_DISPLAY", std::nullopt},
                {"WAYLAND_SOCKET", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"XDG_RUNTIME_DIR", runtime.Path()}};
        for (const auto& [name, value] : c.env)
            env[name] = value;
        // Lives until the end of this pass, so the next row starts from the original environment.
        Environment scoped(env);
        std::vector<std::string> args{"Tunelark"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The pointers are taken only once args has its final size; growing the vector later could
        // move the strings and leave argv dangling. The closing null matches what main receives
        // and is not counted in argc.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Keep the refusal's line out of the test's output.
        std::fflush(stderr);
        // Descriptor 2 itself is redirected, which also catches output that bypasses the stdio
        // stream. The duplicate keeps the real one for restoring, and stderr is flushed before
        // each switch so that buffered text goes to the side it was written for.
        const int saved = ::dup(2);
        std::FILE* sink = std::fopen("/dev/null", "w");
        ::dup2(::fileno(sink), 2);
        const bool reachable = DisplayReachable(static_cast<int>(args.size()), argv.data());
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::fclose(sink);
        EXPECT_EQ(reachable, c.reachable);
    }
}

#ifdef TUNELARK_PROGRAM
// The status is the raw value from waitpid, not an exit code. It stays -1 if the pipe or the spawn
// fails, which WIFEXITED does not take for a normal exit.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the program with exactly `env` as its environment and collects its
// standard error; kills it if it is still running after 10 s.
Outcome RunProgram(std::vector<std::string> env) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    // Both pipe ends are close-on-exec, so the program inherits neither. The copy that dup2 places
    // on descriptor 2 does not carry that flag and stays open in the program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::string program = TUNELARK_PROGRAM;
    std::vector<char*> argv{program.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number, with 0 for success. The parent then closes its own
    // write end in either case; while that stayed open, the read below would not see end of file
    // after the program ends.
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    Outcome outcome;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return outcome;
    }
    pollfd readable{pipeFds[0], POLLIN, 0};
    char buffer[4096];
    // The loop ends when poll times out, or when read returns 0 because the last write end is
    // closed.
    while (::poll(&readable, 1, 10000) == 1) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        outcome.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // With WNOHANG, 0 means the child has not ended yet. After the kill, the blocking wait reaps
    // it, and the status then reports a signal, so the caller's WIFEXITED check fails.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    outcome.status = status;
    return outcome;
}

TEST(DisplayCheck, ProgramWithoutADisplaySaysSoAndEndsWithAnError) {
    RuntimeDir runtime;
    // Compared with the whole of standard error, newline included, so an extra message from Qt
    // fails the test too.
    const std::string line = "Tunelark: no display to open the window on (no Wayland or X11 "
                             "display can be reached)\n";
    const std::vector<std::vector<std::string>> environments = {
        {},
        {"DISPLAY=:7391", "HOME=/nonexistent"},
        {"WAYLAND_DISPLAY=wayland-stale", "XDG_RUNTIME_DIR=" + runtime.Path()},
    };
    for (const auto& env : environments) {
        SCOPED_TRACE(env.empty() ? std::string("empty environment") : env.front());
        const Outcome outcome = RunProgram(env);
        // Being ended by a signal, as an abort would do, fails here. The exit code below has a
        // meaning only after a normal exit, hence the ASSERT.
        ASSERT_TRUE(WIFEXITED(outcome.status)) << "status " << outcome.status;
        EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
        EXPECT_EQ(outcome.err, line);
    }
}
#endif

} // namespace
} // namespace tunelark::platform
