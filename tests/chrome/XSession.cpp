#include "XSession.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace chrometest {

Child::Child(const std::vector<std::string>& argv, int fdToKeep) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Quiet helpers: their chatter is not the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (fdToKeep >= 0) {
        // Clear close-on-exec in the child by duplicating onto itself.
        posix_spawn_file_actions_adddup2(&actions, fdToKeep, fdToKeep);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool Child::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) { // up to 2 s
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

QString StartXvfb(Child& server, const QString& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    server = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                    screen.toStdString(), "-nolisten", "tcp", "-noreset"},
                   fds[1]);
    close(fds[1]);
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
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

QString Run(const QString& program, const QStringList& args, std::chrono::milliseconds limit) {
    QProcess process;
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
    const auto value = [&](QLatin1String key) {
        const qsizetype at = info.indexOf(key);
        return at < 0
                   ? -1
                   : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return {value(QLatin1String("Absolute upper-left X:")),
            value(QLatin1String("Absolute upper-left Y:"))};
}

bool Xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    // The program under test must see the input while it comes, not after:
    // a press handled only once the button is up again starts no drag.
    const bool finished =
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TrayHost::TrayHost()
    : child_({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
              "120", "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
              "--transparent", "false", "--tint", "0x404040"}) {
    started_ = WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

TrayHost::~TrayHost() {
    child_.Stop();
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
    const QString title = QStringLiteral("tunelark-wm-probe-%1").arg(getpid());
    const auto managed = [&title] {
        return Run(QStringLiteral("xprop"),
                   {QStringLiteral("-name"), title, QStringLiteral("WM_STATE")})
            .contains(QLatin1String("Normal"));
    };
    bool probed = false;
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

QString ArtifactPath(const QString& fileName) {
    QString folder = qEnvironmentVariable("TUNELARK_TEST_ARTIFACTS");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tunelark-test-artifacts");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

QString SaveScreenshot(const QString& fileName) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path = ArtifactPath(fileName);
    if (screen == nullptr || !screen->grabWindow(0).save(path))
        return {};
    return path;
}

} // namespace chrometest
