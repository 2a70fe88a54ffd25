#pragma once

// Display servers of a test's own, for tests that need a real one: an X
// display (Xvfb) with, on request, a tray host and a window manager, or a
// headless Wayland compositor (sway) with a pointer; each is stopped again
// by its owner. Nothing here touches the DISPLAY or the Wayland socket the
// rest of the suite shares.

#include "Artifacts.h"
#include "Processes.h"
#include "Waits.h"

#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tunelark::test {

// Starts Xvfb on a free display and waits for it; returns the display name
// (":N"), or an empty name when it could not start.
QString StartXvfb(Child& server, const QString& screen = QStringLiteral("1024x768x24"));

// Runs a program to its end within a bounded time, in `environment`;
// returns its standard output, empty when it failed.
QString Run(const QString& program, const QStringList& args,
            std::chrono::milliseconds limit = std::chrono::seconds(10),
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
// xdotool with these arguments, processing events while it runs; true when
// it succeeded.
bool Xdotool(const QStringList& args);
// Where the X server has the top-left corner of a window (by its id), which
// may differ from where Qt believes it is; -1,-1 when xwininfo fails.
QPoint ServerPosition(const QString& window);

// A headless Wayland compositor (sway: software rendering, one output of
// 1280 x 1024, no Xwayland, no borders) in `folder`, a new folder of its
// own that also holds its IPC socket. Sway refuses to run as root: under
// root it runs as the user nobody. Gives the full path of its socket, empty
// when it could not start. With a session bus address, sway and its bar
// use that bus, and the bar (at the top) is a StatusNotifierItem host that
// shows tray icons at its right end.
QString StartSway(Child& compositor, const QString& folder, const QString& sessionBus = {});
// Where sway's bar shows the rightmost tray icon (the centre of the pixels
// that differ from the bar's own colour at its right end); -1,-1 when it
// shows none.
QPoint SwayTrayIcon(const QString& socket);
// Where sway shows the window of process `pid` (its top-left corner on the
// output); -1,-1 when it shows none.
QPoint SwayWindowPosition(const QString& folder, qint64 pid);
// Plays pointer steps on sway's output through a virtual pointer
// (tunelark-virtual-pointer at `pointerTool`: move X Y, press, release,
// wait MS); true when they were delivered.
bool SwayPointer(const QString& pointerTool, const QString& socket, const QStringList& steps);
// The steps that bring a new virtual pointer to a place, so that the window
// under it has seen it come.
QStringList SwayPointerTo(QPoint at);
// A left click at a place on sway's output.
bool SwayClick(const QString& pointerTool, const QString& socket, QPoint at);

// A tray host (trayer) on the current display, stopped when it goes.
// Started() is true once Qt sees a notification area.
class TrayHost {
  public:
    TrayHost();
    // Stops the host and waits until Qt no longer sees a notification area.
    ~TrayHost();
    bool Started() const { return started_; }

  private:
    Child child_;
    bool started_ = false;
};

// An X display of the test's own (Xvfb, 1280 x 1024) made DISPLAY, for the
// real program started from a test: nothing else of the environment
// changes. It does not reset when its last client leaves.
class PrivateDisplay {
  public:
    PrivateDisplay();
    bool Ready() const { return !name_.isEmpty(); }

  private:
    Child xvfb_;
    QString name_;
};

// A test program's own desktop: an X display (Xvfb) made DISPLAY, with Qt
// on it (QT_QPA_PLATFORM=xcb, no WAYLAND_DISPLAY), and an empty folder made
// HOME (also XDG_RUNTIME_DIR when asked: the folder is made with mode 700)
// for what the programs started on it write; both go with the object.
class PrivateDesktop {
  public:
    enum class Runtime { Inherited, InHome };
    explicit PrivateDesktop(const char* name, Runtime runtime = Runtime::Inherited);
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Empty once both are there, else what failed.
    const std::string& Error() const { return error_; }
    const QString& Display() const { return display_; }
    const QString& Home() const { return home_; }

  private:
    Child xvfb_;
    QString display_;
    QString home_;
    std::string error_;
};

// A window manager (openbox) on the current display, stopped when it goes.
class WindowManager {
  public:
    WindowManager();
    bool Started() const { return started_; }

  private:
    Child child_;
    bool started_ = false;
};

// The system's environment for a program that is to show its windows on
// this X display only, or natively on this Wayland socket only.
QProcessEnvironment OnX11(const QString& display);
QProcessEnvironment OnWayland(const QString& socket);

// Saves a picture of the whole screen in the artifacts folder; gives its
// path (empty on failure).
QString SaveScreenshot(const QString& fileName);

} // namespace tunelark::test
