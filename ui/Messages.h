#pragma once

// The program's message boxes and its general error report. Every message
// is modal, has one OK button and carries the application's title.

#include <QApplication>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

enum class MessageKind {
    Plain, // no icon
    Error, // error icon (the general error report)
};

// The title of an executable: its file name without the extension, the
// first letter kept and every further letter in lower case.
QString TitleFromExecutablePath(const QString& path);
// The application's title, from the running executable.
QString ApplicationTitle();

// Shows a modal message box with one OK button and no icon, captioned with
// the application's title, and returns when it is closed.
void ShowMessage(const QString& text);
// The same for a Windows-1252 text.
void ShowMessage(std::string_view cp1252);

// The text the general error report shows: the error's text with a full
// stop added when it does not end in one.
QString ErrorReportText(const QString& text);
// Shows the general error report for an error that ended a handler.
void ReportError(const std::exception& error);
void ReportError(const QString& text);

// Runs one handler; an error escaping it ends the handler and goes to the
// general error report, and the program goes on.
template <typename Fn> void RunHandler(Fn&& handler) noexcept {
    try {
        std::forward<Fn>(handler)();
    } catch (const std::exception& error) {
        ReportError(error);
    } catch (...) {
        ReportError(QStringLiteral("Unknown error"));
    }
}

// Where message boxes go. The default shows a real modal box; tests install
// a recorder. The caption and the final text are passed as shown.
using MessageBoxHandler =
    std::function<void(MessageKind kind, const QString& caption, const QString& text)>;
// Installs a handler; an empty one restores the real message box. Returns
// the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The application object. Any error that escapes an event delivery goes to
// the general error report instead of ending the program.
class TApplication : public QApplication {
    Q_OBJECT
  public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
