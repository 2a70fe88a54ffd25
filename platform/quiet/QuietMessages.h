#pragma once

// Some of Qt's warnings are about what the program does on purpose: the
// browser engine started after the application object, the X11 tray's
// signal looked for on a platform that has none. A listener who starts the
// program from a terminal should not be told it is wrong, nor be shown the
// engine's report of its graphics set-up. QuietMessages drops exactly
// those, only while it lives around the call that causes them; every other
// message goes on to the handler that was there before.

#include <QString>
#include <QtGlobal>

#include <span>
#include <string_view>

namespace tunelark::platform {

// The warnings of an engine start after the application object: when the
// engine's library is loaded, and when it is initialised.
inline constexpr std::string_view LateEngineStartNotes[] = {
    "Qt WebEngine seems to be initialized from a plugin. Please set Qt::AA_ShareOpenGLContexts "
    "using QCoreApplication::setAttribute and QSGRendererInterface::OpenGLRhi using "
    "QQuickWindow::setGraphicsApi before constructing QGuiApplication.",
    "QtWebEngineQuick::initialize() called with QCoreApplication object already created and "
    "should be call before. This is depreciated and may fail in the future.",
    "Attribute Qt::AA_ShareOpenGLContexts must be set before QCoreApplication is created.",
};

// The engine's report, at its start, of how it set up its graphics: a
// page of information lines under this category. Its warnings still show.
inline constexpr std::string_view EngineStartReport = "qt.webenginecontext";

// The tray icon on a platform without the X11 tray (Wayland with no
// StatusNotifierItem host): Qt falls back to the X11 tray code, which looks
// for a signal only the X11 platform has.
inline constexpr std::string_view X11TrayNotes[] = {
    "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)",
};

class QuietMessages {
  public:
    // Drops warnings whose whole text is one of `texts`, and the debug and
    // information messages of the category `report` (none if empty); both
    // must outlive the object. Objects nest; each is destroyed on the
    // thread that made it, the inner one first.
    explicit QuietMessages(std::span<const std::string_view> texts, std::string_view report = {});
    ~QuietMessages();
    QuietMessages(const QuietMessages&) = delete;
    QuietMessages& operator=(const QuietMessages&) = delete;

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    bool Drops(QtMsgType type, const char* category, const QString& text) const;

    std::span<const std::string_view> texts_;
    std::string_view report_;
    QuietMessages* outer_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

} // namespace tunelark::platform
