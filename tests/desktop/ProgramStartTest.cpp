// The real program's start: its command line without a display, and a second
// start in the same session, which shows the running window and ends without
// a window of its own and without touching the station list. On a display,
// a window manager and a session bus of the test's own.

#include "ListFixtures.h"
#include "PrivateBus.h"
#include "Waits.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using tunelark::test::PrivateBus;
using tunelark::test::Run;
using tunelark::test::WaitFor;

const QString Program = QStringLiteral(TUNELARK_TEST_BIN_DIR "/Tunelark");

struct Ended {
    bool finished = false;
    int code = -1;
    QString out, err;
};

Ended RunProgram(const QString& program, const QStringList& args, QProcessEnvironment env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Ended ended;
    ended.finished = process.waitForFinished(20000);
    if (!ended.finished) {
        process.kill();
        process.waitForFinished();
    }
    ended.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ended.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    ended.err = QString::fromLocal8Bit(process.readAllStandardError());
    return ended;
}

// Without any display: the options answer, an unknown one is refused with
// the usage, and no window is tried.
TEST(ProgramStart, CommandLineWithoutADisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const struct {
        QStringList args;
        bool success;
        const char* inOut;
        const char* inErr;
    } cases[] = {
        {{"--help"}, true, "--version", ""},
        {{"-h"}, true, "--help", ""},
        {{"--version"}, true, "Tunelark", ""},
        {{"--volume=2"}, false, "", "Unknown option 'volume'."},
        {{"station.m3u"}, false, "", "Usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Ended ended = RunProgram(Program, c.args, env);
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.code == 0, c.success) << ended.code;
        EXPECT_TRUE(ended.out.contains(QLatin1String(c.inOut))) << ended.out.toStdString();
        EXPECT_TRUE(ended.err.contains(QLatin1String(c.inErr))) << ended.err.toStdString();
        EXPECT_FALSE((ended.out + ended.err).contains(QLatin1String("display")))
            << (ended.out + ended.err).toStdString();
    }
}

// The program's visible main windows (491 pixels wide) of one process.
QStringList VisibleWindows(qint64 pid) {
    QStringList found;
    const QStringList windows =
        Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        if (Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window})
                .contains(QLatin1String("Geometry: 491x")))
            found << window;
    }
    return found;
}

TEST(ProgramStart, ASecondStartShowsTheRunningWindowAndEnds) {
    tunelark::test::Child xvfb;
    const QString display = tunelark::test::StartXvfb(xvfb, QStringLiteral("1280x1024x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    qputenv("DISPLAY", display.toLocal8Bit());
    tunelark::test::WindowManager windowManager;
    ASSERT_TRUE(windowManager.Started());
    PrivateBus bus;
    ASSERT_TRUE(bus.Ready());

    // The program with its modules and a list of its own, in a folder that
    // stands for the program's.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("Tunelark"));
    ASSERT_TRUE(QFile::copy(Program, program));
    for (const char* module : {"libtunelark-player.so", "libtunelark-pageview.so"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(TUNELARK_TEST_BIN_DIR "/") + QLatin1String(module),
                                dir.filePath(QLatin1String(module))));
    const QString list = dir.filePath(QStringLiteral("Tunelark.dll"));
    tunelark::test::WriteBytes(list.toStdString(),
                               tunelark::test::PerLine(tunelark::test::PlainList(
                                   "v1", {{"Station A", "http://127.0.0.1:9/a", ""}})));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("home")));

    QProcessEnvironment env = bus.Environment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
        env.remove(QLatin1String(name));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(first.processId()).size() == 1; },
                        std::chrono::seconds(30)));
    const QString window = VisibleWindows(first.processId()).first();
    // Minimised, as when the listener put it away.
    ASSERT_TRUE(tunelark::test::Xdotool({QStringLiteral("windowminimize"), window}));
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(first.processId()).isEmpty(); }));

    const QFileInfo before(list);
    const std::string listBytes = tunelark::test::ReadBytes(list.toStdString());
    QElapsedTimer took;
    took.start();
    const Ended second = RunProgram(program, {}, env);
    const auto ms = took.elapsed();
    std::printf("the second start ended after %lld ms\n", static_cast<long long>(ms));
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    // Nothing on standard error but the line a start as root always gives.
    QStringList said = second.err.split('\n', Qt::SkipEmptyParts);
    said.removeIf([](const QString& line) { return line.contains(QLatin1String("as root")); });
    EXPECT_TRUE(said.isEmpty()) << second.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("home/.local/state"))));

    // The first window is back on the screen, and it is the only one.
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(first.processId()).size() == 1; }));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(tunelark::test::ReadBytes(list.toStdString()), listBytes);
    EXPECT_EQ(QFileInfo(list).lastModified(), before.lastModified());

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    qunsetenv("DISPLAY");
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
