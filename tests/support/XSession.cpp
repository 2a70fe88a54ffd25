/*
 * Sets up throwaway X11 and Wayland sessions for window tests and works them through command-line
 * tools. On the X side, Xvfb picks a display number that goes into this process's DISPLAY, so a
 * private display or desktop has to exist before the application object; tray host and window
 * manager then run on it as children. On the sway side, one folder holds configuration and
 * sockets: queries look up the IPC socket there, while pointer and screenshot calls take the
 * Wayland socket path that starting sway returned. Failures come back as empty strings, false or
 * the point (-1, -1).
 */
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tunelark::test {

QString StartXvfb(Child& server, const QString& screen) {
    int fds[2];
    // Close-on-exec keeps the pipe out of unrelated children. Xvfb is told the number of the write
    // end on its command line, so Child is given that descriptor too.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    server = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                    screen.toStdString(), "-nolisten", "tcp", "-noreset"},
                   fds[1]);
    // With this copy left open, an Xvfb that dies early would cause no end of file, and the loop
    // below would sit out its whole timeout.
    close(fds[1]);
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // The 10 seconds apply to each byte, not to the sum. The bytes "9", "9" and a newline give
    // ":99".
    while (poll(&wait, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        server.Stop();
        return {};
    }
    return QStringLiteral(":") + QString::fromStdString(number);
}

PrivateDisplay::PrivateDisplay() {
    name_ = StartXvfb(xvfb_, QStringLiteral("1280x1024x24"));
    if (!name_.isEmpty())
        qputenv("DISPLAY", name_.toLocal8Bit());
}

// The environment changes only after both the server and the home folder exist; on an earlier
// return it is untouched and error_ says why.
PrivateDesktop::PrivateDesktop(const char* name, Runtime runtime) {
    display_ = StartXvfb(xvfb_);
    if (display_.isEmpty()) {
        error_ = "could not start Xvfb";
        return;
    }
    // mkdtemp writes the chosen name over the six X's, so it needs this writable string, which
    // afterwards holds the real path.
    std::string folder = "/tmp/" + std::string(name) + ".XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        error_ = "could not make a home folder";
        return;
    }
    home_ = QString::fromStdString(folder);
    qputenv("DISPLAY", display_.toLocal8Bit());
    // Clients that prefer Wayland would otherwise open on the surrounding session instead of this
    // display.
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("HOME", folder.c_str());
    if (runtime == Runtime::InHome)
        qputenv("XDG_RUNTIME_DIR", folder.c_str());
}

PrivateDesktop::~PrivateDesktop() {
    xvfb_.Stop();
    // QDir takes an empty path as the current directory, so without the check a desktop that got
    // no home folder would delete the working directory's contents.
    if (!home_.isEmpty())
        QDir(home_).removeRecursively();
}

// Blocks without running the application's events, so it suits only tools that need no answer from
// this process. An empty result can mean a timeout, a failed exit or a program that printed
// nothing.
QString Run(const QString& program, const QStringList& args, std::chrono::milliseconds limit,
            const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QPoint ServerPosition(const QString& window) {
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    // Reads the rest of the line after the key: "Absolute upper-left X:  12" gives 12, and a
    // missing key gives -1.
    const auto value = [&](QLatin1String key) {
        const qsizetype at = info.indexOf(key);
        return at < 0
                   ? -1
                   : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return {value(QLatin1String("Absolute upper-left X:")),
            value(QLatin1String("Absolute upper-left Y:"))};
}

namespace {

// Sway's answer (JSON) to an IPC message of this type, through the IPC
// socket in its folder; empty when it gives none.
QString SwayMessage(const QString& folder, const QString& type) {
    const QDir dir(folder);
    // Sockets are listed only under the System filter. The first match is taken, so a folder
    // should serve one sway at a time.
    const QStringList ipc = dir.entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
    if (ipc.isEmpty())
        return {};
    return Run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-s"),
                                           dir.filePath(ipc.front()), QStringLiteral("-t"), type});
}

} // namespace

QString StartSway(Child& compositor, const QString& folder, const QString& sessionBus) {
    const QString config = folder + QStringLiteral("/sway.conf");
    QFile file(config);
    QByteArray text = "xwayland disable\ndefault_border none\n"
                      "output HEADLESS-1 resolution 1280x1024\n";
    // Tray icons reach the bar over the session bus, so without a bus there is no bar either.
    if (!sessionBus.isEmpty())
        text += "bar {\n  position top\n  tray_output *\n}\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    // Writes are buffered; closing puts the text on disk before sway reads it.
    file.close();
    // "env -i" starts sway from an empty environment, so no display or session variable of the
    // test run leaks in. The pixman renderer draws in software and needs no GPU.
    std::vector<std::string> argv = {
        "env",
        "-i",
        "PATH=" + qEnvironmentVariable("PATH").toStdString(),
        "HOME=" + folder.toStdString(),
        "XDG_RUNTIME_DIR=" + folder.toStdString(),
        "WLR_BACKENDS=headless",
        "WLR_LIBINPUT_NO_DEVICES=1",
        "WLR_RENDERER=pixman",
    };
    if (!sessionBus.isEmpty())
        argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus.toStdString());
    // As root, sway runs as nobody. The chown comes after the configuration is written so that it
    // covers that file, and setpriv must stand between the variables for env and the sway command,
    // since each program in the list starts the next.
    if (geteuid() == 0) {
        // The folder and its files must be nobody's to use.
        if (QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), folder}) !=
            0) {
            return {};
        }
        for (const char* arg : {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"})
            argv.emplace_back(arg);
    }
    for (const char* arg : {"sway", "-c"})
        argv.emplace_back(arg);
    argv.push_back(config.toStdString());
    compositor = Child(argv);
    // Up once its IPC answers, which sway opens after its Wayland socket.
    const QDir dir(folder);
    // About 10 seconds of pauses plus the time the queries take; a sway that exits ends the wait
    // early.
    for (int i = 0; i < 100 && compositor.Running(); ++i) {
        // The pattern must match the whole name, so the lock file "wayland-1.lock" is passed over.
        const QStringList sockets = dir.entryList({QStringLiteral("wayland-[0-9]")}, QDir::System);
        if (!sockets.isEmpty() && !SwayMessage(folder, QStringLiteral("get_outputs")).isEmpty())
            return dir.filePath(sockets.front());
        usleep(100000);
    }
    compositor.Stop();
    return {};
}

namespace {

// The window of process `pid` in a sway tree, searched depth first.
QPoint FindWindow(const QJsonObject& node, qint64 pid) {
    // Nodes without a pid read as -1 and so match no real process.
    if (node.value(QLatin1String("pid")).toInteger(-1) == pid) {
        const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
        return {rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt()};
    }
    // Sway lists floating windows apart from tiled ones; with "nodes" alone a floating dialog
    // would not be found.
    for (const char* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
            const QPoint found = FindWindow(child.toObject(), pid);
            if (found != QPoint(-1, -1))
                return found;
        }
    }
    return {-1, -1};
}

} // namespace

QPoint SwayWindowPosition(const QString& folder, qint64 pid) {
    const QString tree = SwayMessage(folder, QStringLiteral("get_tree"));
    // An empty answer parses to an empty object, which ends in (-1, -1) as well.
    return FindWindow(QJsonDocument::fromJson(tree.toUtf8()).object(), pid);
}

QPoint SwayTrayIcon(const QString& socket) {
    QProcess grim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    grim.setProcessEnvironment(env);
    grim.start(QStringLiteral("grim"),
               {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
    // WaitFor keeps events running during the capture, so an icon owned by this process can still
    // be served.
    if (!WaitFor([&] { return grim.state() == QProcess::NotRunning; }, std::chrono::seconds(10)) ||
        grim.exitCode() != 0) {
        grim.kill();
        grim.waitForFinished(1000);
        return {-1, -1};
    }
    const QImage shot = QImage::fromData(grim.readAllStandardOutput(), "PPM");
    // A null image has width 0 and ends here too. For the rest, the limit keeps the probe column
    // at least 100 pixels from the left edge.
    if (shot.width() < 400)
        return {-1, -1};
    // The bar's rows are those of its colour at a place no icon reaches.
    const int probe = shot.width() - 300;
    const QRgb bar = shot.pixel(probe, 2);
    QRect icon;
    // The first row whose probe pixel differs is below the bar and ends the scan. Every differing
    // pixel to the right widens one box: columns 1250 to 1269 and rows 4 to 23 give the centre
    // (1259, 13). Several icons would share a box, so the centre is meaningful for a single icon.
    for (int y = 0; y < shot.height() && shot.pixel(probe, y) == bar; ++y) {
        for (int x = probe; x < shot.width(); ++x) {
            if (shot.pixel(x, y) != bar)
                icon |= QRect(x, y, 1, 1);
        }
    }
    return icon.isEmpty() ? QPoint(-1, -1) : icon.center();
}

namespace {

// Runs an input tool to its end, processing events meanwhile: the program
// under test must see the input while it comes, not after (a press handled
// only once the button is up again starts no drag).
bool RunInputTool(const QString& program, const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // The tool gets 10 seconds in all, including the waits among its steps.
    const bool finished =
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool SwayPointer(const QString& pointerTool, const QString& socket, const QStringList& steps) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    // The output size must agree with the resolution in sway.conf, because absolute moves are
    // scaled against it.
    return RunInputTool(pointerTool,
                        QStringList{QStringLiteral("1280"), QStringLiteral("1024")} + steps, env);
}

// For (640, 12) the steps are: move 639 12, wait 300, move 640 12, wait 100. The one pixel of
// difference makes the second move a real motion.
QStringList SwayPointerTo(QPoint at) {
    const QString x = QString::number(at.x());
    const QString y = QString::number(at.y());
    // A new pointer device: the clients bind it while the first move
    // waits, and a second move then reaches the window that is under it.
    return {QStringLiteral("move"), QString::number(at.x() - 1), y, QStringLiteral("wait"),
            QStringLiteral("300"),  QStringLiteral("move"),      x, y,
            QStringLiteral("wait"), QStringLiteral("100")};
}

// Everything goes into one run of the tool, since its pointer device is removed when it ends and a
// press could not be released by a later run.
bool SwayClick(const QString& pointerTool, const QString& socket, QPoint at) {
    return SwayPointer(pointerTool, socket,
                       SwayPointerTo(at) + QStringList{QStringLiteral("press"),
                                                       QStringLiteral("wait"), QStringLiteral("50"),
                                                       QStringLiteral("release")});
}

bool Xdotool(const QStringList& args) {
    return RunInputTool(QStringLiteral("xdotool"), args);
}

TrayHost::TrayHost()
    : child_({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
              "120", "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
              "--transparent", "false", "--tint", "0x404040"}) {
    // Asks Qt rather than the process, because a running trayer may not have taken over the tray
    // yet.
    started_ = WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

TrayHost::~TrayHost() {
    child_.Stop();
    // Waits until Qt has noticed too, so that the next test does not start with a tray that is
    // already gone.
    WaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(2));
}

WindowManager::WindowManager() : child_({"openbox", "--sm-disable"}) {
    // The root window names a supporting window manager early in openbox's
    // start; a window mapped before openbox has finished starting can stay
    // unmanaged and unmapped for good (seen on a busy machine). So it counts
    // as started once it has managed a window of its own: a probe window,
    // mapped again from a new client until openbox takes it in.
    started_ = WaitFor([] {
        return Run(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QLatin1String("window id"));
    });
    // The process id keeps probes of suites running side by side apart, as xprop finds the window
    // by its title.
    const QString title = QStringLiteral("tunelark-wm-probe-%1").arg(getpid());
    // WM_STATE is set by the window manager, not the client, so "Normal" shows that openbox has
    // taken the window in.
    const auto managed = [&title] {
        return Run(QStringLiteral("xprop"),
                   {QStringLiteral("-name"), title, QStringLiteral("WM_STATE")})
            .contains(QLatin1String("Normal"));
    };
    bool probed = false;
    // Up to ten probes of 1.5 seconds each, and none when openbox never announced itself.
    for (int attempt = 0; started_ && !probed && attempt < 10; ++attempt) {
        Child probe({"xmessage", "-title", title.toStdString(), "-geometry", "+0+0", "probe"});
        probed = WaitFor(managed, std::chrono::milliseconds(1500));
    }
    started_ = started_ && probed;
    // The probe's window is gone before any test window comes.
    WaitFor([&title] {
        return !Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                    .contains(title);
    });
}

// Changes only the copy meant for a child process; this process keeps its own variables.
QProcessEnvironment OnX11(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QProcessEnvironment OnWayland(const QString& socket) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Without DISPLAY, a child that cannot use Wayland fails instead of quietly opening on an X
    // server.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("TUNELARK_TEST_WAYLAND_DISPLAY"));
    return env;
}

QString SaveScreenshot(const QString& fileName) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path = ArtifactPath(fileName);
    // Window 0 stands for the whole screen. An empty grab cannot be saved, so it also gives an
    // empty path.
    if (screen == nullptr || !screen->grabWindow(0).save(path))
        return {};
    return path;
}

} // namespace tunelark::test
