// "x" during an update that the server holds, on an X display of the test's
// own under a window manager (openbox) that places the window: the program
// ends, every time. Qt can keep believing that a window openbox placed still
// sits at 0,0, so a click whose way through the update's input block
// depended on that belief was lost now and then; only the real program,
// clicked with real input, shows it. The same on a headless Wayland
// compositor (sway), which places the window itself, clicked by a virtual
// pointer; there also "Move", "Tray" and the right-click block on the page
// view.
#include "EventPageServer.h"
#include "ListFixtures.h"
#include "PrivateBus.h"
#include "ScriptedServer.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;

struct Shown {
    QString window; // X window id, decimal
    QPoint update;  // label centres in window coordinates
    QPoint exit;
    QPoint move;
    QPoint tray;
    QPoint page; // the page view's centre; 0,0 without a page
};

// Waits for the helper's "w ..." line.
bool ReadShown(QProcess& helper, Shown& shown) {
    QByteArray line;
    const bool said = WaitFor(
        [&] {
            line += helper.readAllStandardOutput();
            return line.contains('\n') || helper.state() == QProcess::NotRunning;
        },
        10s);
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (!said || parts.size() != 12 || parts[0] != "w") {
        return false;
    }
    shown = {QString::fromLatin1(parts[1]),        {parts[2].toInt(), parts[3].toInt()},
             {parts[4].toInt(), parts[5].toInt()}, {parts[6].toInt(), parts[7].toInt()},
             {parts[8].toInt(), parts[9].toInt()}, {parts[10].toInt(), parts[11].toInt()}};
    return true;
}

// Where the program runs and how it is clicked there.
struct Desktop {
    // The helper's environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Where the desktop put the window: its top-left corner on the screen.
    std::function<QPoint(const Shown&, qint64 pid)> placed;
    // A real left click at a place in the window (window coordinates).
    std::function<bool(const Shown&, QPoint windowAt, QPoint at)> click;
};

// The X display of the test's own, under openbox.
Desktop OpenboxDesktop() {
    Desktop desktop;
    desktop.placed = [](const Shown& shown, qint64) { return ServerPosition(shown.window); };
    desktop.click = [](const Shown& shown, QPoint, QPoint at) {
        return Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), shown.window,
                        QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                        QStringLiteral("0.05"), QStringLiteral("click"), QStringLiteral("1")});
    };
    return desktop;
}

// An update address where nothing listens (port 9, discard), for the runs
// that click no "Update".
const std::string NoUpdateServer = "http://127.0.0.1:9/";

// The program on a desktop with an old list, its updates from `listAddress`,
// ended when it goes. With a page address, the window is at its full height
// with that page in its page view.
class Program {
  public:
    Program(const Desktop& desktop, const std::string& listAddress, const QString& page = {})
        : desktop_(desktop) {
        WriteBytes(path_, OldList);
        helper_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper_.setProcessEnvironment(desktop.environment);
        QStringList arguments{QString::fromStdString(listAddress), QString::fromStdString(path_),
                              QStringLiteral("--real-input")};
        if (!page.isEmpty())
            arguments << page;
        helper_.start(QStringLiteral(TUNELARK_EXIT_HELPER), arguments);
    }
    ~Program() {
        helper_.kill();
        helper_.waitForFinished(2000);
    }
    // Waits for the helper to say that the window shows.
    bool Shows() { return ReadShown(helper_, shown_); }
    // Waits until the desktop has placed the window away from 0,0; gives
    // where it is then (or last was).
    QPoint PlacedAwayFromTheOrigin() {
        QPoint at(-1, -1);
        WaitFor(
            [&] {
                at = Placed();
                return at.x() > 0 && at.y() > 0;
            },
            5s);
        return at;
    }
    QPoint Placed() { return desktop_.placed(shown_, helper_.processId()); }
    const Shown& Labels() const { return shown_; }
    bool Click(QPoint windowAt, QPoint at) { return desktop_.click(shown_, windowAt, at); }
    bool Running() const { return helper_.state() == QProcess::Running; }
    // Waits for the program to end; true when it ended by itself, cleanly.
    bool EndsCleanly() {
        return WaitFor([&] { return helper_.state() == QProcess::NotRunning; }, 5s) &&
               helper_.exitStatus() == QProcess::NormalExit && helper_.exitCode() == 0;
    }
    int ExitCode() const { return helper_.exitCode(); }

  private:
    Desktop desktop_;
    TempDir dir_;
    std::string path_ = dir_.File(StationListFileName);
    QProcess helper_;
    Shown shown_;
};

// One run of the program: Update against a server that sends its headers
// and then a byte every half second, then "x". Gives what went wrong, or
// nothing when the program ended by itself.
std::string StalledUpdateThenExit(const Desktop& desktop) {
    ScriptedServer server({{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc",
                            .slowly = std::string(100, '.'),
                            .piece = 1,
                            .every = 500ms}});
    Program program(desktop, server.ListUrl());
    if (!program.Shows()) {
        return "the window did not show";
    }
    const QPoint placed = program.PlacedAwayFromTheOrigin();
    if (placed.x() <= 0 || placed.y() <= 0) {
        return "the desktop left the window at " + std::to_string(placed.x()) + "," +
               std::to_string(placed.y());
    }
    if (!program.Click(placed, program.Labels().update) ||
        !WaitFor([&] { return server.Requests().size() == 1; }, 5s)) {
        return "Update started no request";
    }
    if (!program.Click(placed, program.Labels().exit)) {
        return "the click on \"x\" failed";
    }
    if (!program.EndsCleanly()) {
        return program.Running() ? "still running 5 s after \"x\""
                                 : "ended with " + std::to_string(program.ExitCode());
    }
    return {};
}

// Runs the program `tries` times on the desktop; every run must end on "x".
void EndsEveryTime(const Desktop& desktop, int tries) {
    int ended = 0;
    std::string failures;
    for (int i = 0; i < tries; ++i) {
        const std::string why = StalledUpdateThenExit(desktop);
        if (why.empty()) {
            ++ended;
        } else {
            failures += "try " + std::to_string(i + 1) + ": " + why + "\n";
        }
    }
    EXPECT_EQ(ended, tries) << failures;
}

TEST(WindowManagerExit, XEndsTheProgramDuringAStalledUpdateEveryTime) {
    EndsEveryTime(OpenboxDesktop(), 20);
}

// A headless sway of the test's own, in a folder of its own.
class SwaySession {
  public:
    enum class Tray { NoHost, BarHost };

    explicit SwaySession(Tray tray = Tray::NoHost) {
        char folder[] = "/tmp/tunelark-wm-sway.XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        folder_ = QString::fromLocal8Bit(folder);
        if (tray == Tray::BarHost) {
            bus_ = std::make_unique<PrivateBus>(folder_, PrivateBus::Users::Every);
            if (!bus_->Ready())
                return;
        }
        socket_ = StartSway(sway_, folder_, Bus());
    }
    ~SwaySession() {
        sway_.Stop();
        bus_.reset();
        if (!folder_.isEmpty())
            QDir(folder_).removeRecursively();
    }
    bool Started() const { return !socket_.isEmpty(); }

    // The program runs natively on the compositor, and is clicked there.
    Desktop Native() const {
        Desktop desktop;
        desktop.environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
        desktop.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        desktop.environment.remove(QStringLiteral("DISPLAY"));
        if (bus_)
            desktop.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus());
        desktop.placed = [folder = folder_](const Shown&, qint64 pid) {
            return SwayWindowPosition(folder, pid);
        };
        desktop.click = [socket = socket_](const Shown&, QPoint placed, QPoint at) {
            return SwayClick(QStringLiteral(TUNELARK_VIRTUAL_POINTER), socket, placed + at);
        };
        return desktop;
    }

    // Left button down at `from`, the pointer `by` further in two steps,
    // button up.
    bool Drag(QPoint from, QPoint by) const {
        QStringList steps = SwayPointerTo(from);
        steps << QStringLiteral("press");
        for (const QPoint step : {from + by / 2, from + by})
            steps << QStringLiteral("wait") << QStringLiteral("150") << QStringLiteral("move")
                  << QString::number(step.x()) << QString::number(step.y());
        steps << QStringLiteral("wait") << QStringLiteral("150") << QStringLiteral("release");
        return Pointer(steps);
    }

    // Plays pointer steps (see tunelark-virtual-pointer).
    bool Pointer(const QStringList& steps) const {
        return SwayPointer(QStringLiteral(TUNELARK_VIRTUAL_POINTER), socket_, steps);
    }

    const QString& Socket() const { return socket_; }

  private:
    // The session bus's address; empty without one.
    QString Bus() const { return bus_ ? bus_->Address() : QString(); }

    QString folder_;
    std::unique_ptr<PrivateBus> bus_;
    QString socket_;
    Child sway_;
};

// Natively on Wayland: the window system tells the program nothing of where
// its window is, so only window-local positions can serve.
TEST(WindowManagerExit, XEndsTheProgramDuringAStalledUpdateOnWayland) {
    SwaySession sway;
    ASSERT_TRUE(sway.Started()) << "sway did not start";
    EndsEveryTime(sway.Native(), 10);
}

// "Move" hands the drag to the compositor, which moves the window with the
// pointer.
// A drag on "Move" from the window at `start`, and the window landing the
// drag's way from there.
::testing::AssertionResult DragLandsTheWindow(SwaySession& sway, Program& program, QPoint start,
                                              QPoint by) {
    if (!sway.Drag(start + program.Labels().move, by))
        return ::testing::AssertionFailure() << "the drag could not be made";
    QPoint now = start;
    if (WaitFor(
            [&] {
                now = program.Placed();
                return now == start + by;
            },
            3s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "from " << start.x() << "," << start.y() << " to " << now.x() << "," << now.y();
}

TEST(WaylandMove, LeftDragOnMoveMovesTheWindowByThePointersWay) {
    SwaySession sway;
    ASSERT_TRUE(sway.Started()) << "sway did not start";
    Program program(sway.Native(), NoUpdateServer);
    ASSERT_TRUE(program.Shows());
    const QPoint start = program.PlacedAwayFromTheOrigin();
    ASSERT_GT(start.x(), 0) << "sway did not place the window";

    EXPECT_TRUE(DragLandsTheWindow(sway, program, start, QPoint(100, 50)));
}

// With sway's bar as the tray host: "Tray" takes the window off the screen,
// and a click on the icon in the bar brings it back.
TEST(WaylandTray, TrayHidesTheWindowAndAClickOnTheIconShowsItAgain) {
    SwaySession sway(SwaySession::Tray::BarHost);
    ASSERT_TRUE(sway.Started()) << "sway or its session bus did not start";
    Program program(sway.Native(), NoUpdateServer);
    ASSERT_TRUE(program.Shows());
    ASSERT_GT(program.PlacedAwayFromTheOrigin().x(), 0) << "sway did not place the window";
    QPoint icon(-1, -1);
    ASSERT_TRUE(WaitFor(
        [&] {
            icon = SwayTrayIcon(sway.Socket());
            return icon.x() > 0;
        },
        5s))
        << "no icon in the bar";

    ASSERT_TRUE(program.Click(program.Placed(), program.Labels().tray));
    EXPECT_TRUE(WaitFor([&] { return program.Placed().x() < 0; }, 3s))
        << "the window is still on the screen";

    ASSERT_TRUE(program.Click({0, 0}, icon));
    EXPECT_TRUE(WaitFor([&] { return program.Placed().x() > 0; }, 5s))
        << "the window did not come back";
    EXPECT_TRUE(program.Running());
}

// Without a tray host there is nothing to bring the window back from, and
// the compositor has no minimised state: the window stays on the screen.
TEST(WaylandTray, TrayWithoutATrayHostLeavesTheWindowOnTheScreen) {
    SwaySession sway;
    ASSERT_TRUE(sway.Started()) << "sway did not start";
    Program program(sway.Native(), NoUpdateServer);
    ASSERT_TRUE(program.Shows());
    ASSERT_GT(program.PlacedAwayFromTheOrigin().x(), 0) << "sway did not place the window";
    ASSERT_TRUE(program.Click(program.Placed(), program.Labels().tray));
    // A drag on "Move" after it: once the window has gone the drag's way, the
    // program has handled "Tray" before it, and the window stayed.
    EXPECT_TRUE(DragLandsTheWindow(sway, program, program.Placed(), QPoint(100, 50)))
        << " (the window is gone)";
    EXPECT_TRUE(program.Running());
}

// The right-click block natively on Wayland, where the page view is a
// surface of its own: a single right click on the page reaches neither the
// page nor a menu; a left click and the second press of a right double
// click reach the page (so right presses do arrive there).
TEST(WaylandRightClick, OnlyTheRightDoubleClicksSecondPressReachesThePage) {
    SwaySession sway;
    ASSERT_TRUE(sway.Started()) << "sway did not start";
    EventPageServer server;
    Program program(sway.Native(), NoUpdateServer, server.Address());
    ASSERT_TRUE(program.Shows()) << "the window or its page did not show";
    ASSERT_TRUE(WaitFor([&] { return server.Drawn(); }, 10s)) << "the page drew no frame";
    const QPoint page = program.PlacedAwayFromTheOrigin() + program.Labels().page;
    ASSERT_GT(page.x(), program.Labels().page.x()) << "sway did not place the window";
    // The page reports in order: once the left click's release is in,
    // every report of what came before it is too (EventPageServer.h).
    const auto leftClickReported = [&] {
        const qsizetype before = server.events.size();
        return program.Click({0, 0}, page) &&
               WaitFor(
                   [&] { return server.events.mid(before).contains(QStringLiteral("mouseup-0")); },
                   5s);
    };

    ASSERT_TRUE(sway.Pointer(SwayPointerTo(page)
                             << QStringLiteral("press-right") << QStringLiteral("wait")
                             << QStringLiteral("50") << QStringLiteral("release-right")));
    ASSERT_TRUE(leftClickReported()) << server.events.join(' ').toStdString();
    EXPECT_EQ(server.RightButtonEvents(), QStringList()) << server.events.join(' ').toStdString();

    ASSERT_TRUE(sway.Pointer(SwayPointerTo(page)
                             << QStringLiteral("press-right") << QStringLiteral("release-right")
                             << QStringLiteral("wait") << QStringLiteral("80")
                             << QStringLiteral("press-right") << QStringLiteral("release-right")));
    EXPECT_TRUE(WaitFor(
        [&] { return server.RightButtonEvents().contains(QStringLiteral("mousedown-2")); }, 5s))
        << server.events.join(' ').toStdString();
    EXPECT_FALSE(server.RightButtonEvents().contains(QStringLiteral("mouseup-2")))
        << server.events.join(' ').toStdString();
}

} // namespace
} // namespace tunelark::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QCoreApplication app(argc, argv);
    // A display of the test's own, with a window manager on it.
    tunelark::test::PrivateDesktop desktop("tunelark-wm-home",
                                           tunelark::test::PrivateDesktop::Runtime::InHome);
    if (!desktop.Error().empty()) {
        std::fprintf(stderr, "%s\n", desktop.Error().c_str());
        return 1;
    }
    // No session bus: nothing may be launched for one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    int result = 1;
    {
        tunelark::test::WindowManager wm;
        if (!wm.Started()) {
            std::fprintf(stderr, "could not start openbox\n");
        } else {
            result = RUN_ALL_TESTS();
        }
    }
    return result;
}
