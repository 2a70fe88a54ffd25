// "x" during an update that the server holds, on an X display of the test's
// own under a window manager (openbox) that places the window: the program
// ends, every time. Qt can keep believing that a window openbox placed still
// sits at 0,0, so a click whose way through the update's input block
// depended on that belief was lost now and then; only the real program,
// clicked with real input, shows it.
#include "ListFixtures.h"
#include "ScriptedServer.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tunelark::test {
namespace {

using namespace std::chrono_literals;

struct Shown {
    QString window; // X window id, decimal
    QPoint update;  // label centres in window coordinates
    QPoint exit;
};

// Waits for the helper's "w ..." line.
bool ReadShown(QProcess& helper, Shown& shown) {
    QByteArray line;
    const bool said = chrometest::WaitFor(
        [&] {
            line += helper.readAllStandardOutput();
            return line.contains('\n') || helper.state() == QProcess::NotRunning;
        },
        10s);
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (!said || parts.size() != 6 || parts[0] != "w") {
        return false;
    }
    shown = {QString::fromLatin1(parts[1]),
             {parts[2].toInt(), parts[3].toInt()},
             {parts[4].toInt(), parts[5].toInt()}};
    return true;
}

// A real left click at a place in the window, wherever the window is now.
bool ClickInWindow(const QString& window, QPoint at) {
    return chrometest::Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                QString::number(at.x()), QString::number(at.y()),
                                QStringLiteral("sleep"), QStringLiteral("0.05"),
                                QStringLiteral("click"), QStringLiteral("1")});
}

// One run of the program: Update against a server that sends its headers
// and then a byte every half second, then "x". Gives what went wrong, or
// nothing when the program ended by itself.
std::string StalledUpdateThenExit() {
    ScriptedServer server({{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc",
                            .slowly = std::string(100, '.'),
                            .piece = 1,
                            .every = 500ms}});
    TempDir dir;
    const std::string path = dir.File(StationListFileName);
    WriteBytes(path, OldList);

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(TUNELARK_EXIT_HELPER),
                 {QString::fromStdString(server.ListUrl()), QString::fromStdString(path),
                  QStringLiteral("--real-input")});
    const auto fail = [&helper](std::string why) {
        helper.kill();
        helper.waitForFinished(2000);
        return why;
    };
    Shown shown;
    if (!ReadShown(helper, shown)) {
        return fail("the window did not show");
    }
    const QPoint placed = chrometest::ServerPosition(shown.window);
    if (placed.x() <= 0 || placed.y() <= 0) {
        return fail("the window manager left the window at " + std::to_string(placed.x()) + "," +
                    std::to_string(placed.y()));
    }
    if (!ClickInWindow(shown.window, shown.update) ||
        !chrometest::WaitFor([&] { return server.Requests().size() == 1; }, 5s)) {
        return fail("Update started no request");
    }
    if (!ClickInWindow(shown.window, shown.exit)) {
        return fail("xdotool failed on \"x\"");
    }
    if (!chrometest::WaitFor([&] { return helper.state() == QProcess::NotRunning; }, 5s)) {
        return fail("still running 5 s after \"x\"");
    }
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        return "ended with " + std::to_string(helper.exitCode());
    }
    return {};
}

TEST(WindowManagerExit, XEndsTheProgramDuringAStalledUpdateEveryTime) {
    constexpr int Tries = 20;
    int ended = 0;
    std::string failures;
    for (int i = 0; i < Tries; ++i) {
        const std::string why = StalledUpdateThenExit();
        if (why.empty()) {
            ++ended;
        } else {
            failures += "try " + std::to_string(i + 1) + ": " + why + "\n";
        }
    }
    EXPECT_EQ(ended, Tries) << failures;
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
    chrometest::Child xvfb;
    const QString display = chrometest::StartXvfb(xvfb);
    if (display.isEmpty()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // No session bus: nothing may be launched for one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    char home[] = "/tmp/tunelark-wm-home.XXXXXX";
    if (mkdtemp(home) == nullptr) {
        std::fprintf(stderr, "could not make a home folder\n");
        return 1;
    }
    qputenv("HOME", home);
    qputenv("XDG_RUNTIME_DIR", home); // made with mode 700
    int result = 1;
    {
        chrometest::WindowManager wm;
        if (!wm.Started()) {
            std::fprintf(stderr, "could not start openbox\n");
        } else {
            result = RUN_ALL_TESTS();
        }
    }
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return result;
}
