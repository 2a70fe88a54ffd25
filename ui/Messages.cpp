/*
 * Builds message texts and captions and shows them through one function, ShowBox, which calls the
 * installed handler or, without one, opens a modal box. Exceptions caught around handlers and
 * event deliveries end in ReportError, which logs the text before showing it.
 */
#include "ui/Messages.h"

#include "ui/Controls.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

Q_LOGGING_CATEGORY(lcUi, "tunelark.ui", QtInfoMsg)

namespace {

MessageBoxHandler& CurrentHandler() {
    // A function-local static is built on first use, so the handler exists however early it is
    // asked for.
    static MessageBoxHandler handler;
    return handler;
}

void ShowBox(MessageKind kind, const QString& text) {
    const QString caption = ApplicationTitle();
    if (const MessageBoxHandler& handler = CurrentHandler()) {
        handler(kind, caption, text);
        return;
    }
    QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

QString TitleFromExecutablePath(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is no extension, and only the last one is cut: "MyApp.Test.exe" gives
    // "MyApp.Test", then "Myapp.test", while ".tool" stays whole.
    const QString base = dot > 0 ? name.left(dot) : name;
    if (base.isEmpty())
        return base;
    return base.left(1) + base.mid(1).toLower();
}

QString ApplicationTitle() {
    return TitleFromExecutablePath(QCoreApplication::applicationFilePath());
}

void ShowMessage(const QString& text) {
    ShowBox(MessageKind::Plain, text);
}

void ShowMessage(std::string_view cp1252) {
    ShowMessage(FromCp1252(cp1252));
}

QString ErrorReportText(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

void ReportError(const QString& text) {
    qCWarning(lcUi) << "handler ended by an error:" << text;
    ShowBox(MessageKind::Error, ErrorReportText(text));
}

void ReportError(const std::exception& error) {
    ReportError(QString::fromUtf8(error.what()));
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Qt does not support exceptions passing through its event loop, so they are stopped here. The
    // report's modal box runs a nested loop, so this method can be entered again before it
    // returns.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportError(error);
    } catch (...) {
        ReportError(QStringLiteral("Unknown error"));
    }
    // Reached only after an error; the event then counts as not handled.
    return false;
}
