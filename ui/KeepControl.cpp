/*
 * Turns a request to keep the playing song into a call on the player, and the player's later
 * result into a line on standard error, a notification and a signal. The shortcut and the named
 * action both end in Keep(), whose answer comes at once. The outcome arrives separately through
 * the player's Kept signal and goes to Report(), which also stores the folder that the
 * notification's button opens.
 */
#include "ui/KeepControl.h"

#include "platform/notify/Notifications.h"
#include "platform/player/host/StreamPlayer.h"
#include "ui/Controls.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QKeySequence>
#include <QShortcut>
#include <QUrl>
#include <QWidget>

#include <cstdio>

using tunelark::KeepAnswer;
using tunelark::KeepReport;

namespace {

const QString OpenFolderKey = QStringLiteral("open-folder");

} // namespace

KeepControl::KeepControl(MediaWindow& player, QWidget& window, QObject* parent)
    : QObject(parent), player_(player),
      server_(std::make_unique<tunelark::platform::NotificationServer>(
          QDBusConnection::sessionBus(), QStringLiteral("Tunelark"), QStringLiteral("tunelark"),
          QStringLiteral("org.tunelark.Tunelark"))) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { Keep(); });
    connect(&player_.Player(), &tunelark::platform::StreamPlayer::Kept, this,
            [this](const KeepReport& report) { Report(report); });
    notification_ = new tunelark::platform::Notification(*server_, this);
    connect(notification_, &tunelark::platform::Notification::actionInvoked, this,
            [this](const QString& key) {
                // folder_ is empty until a report has named a folder, and an empty path is never
                // opened.
                if (key == OpenFolderKey && !folder_.isEmpty()) {
                    // The desktop's file manager (xdg-open, or the portal
                    // inside a sandbox), never a program of the title's.
                    QDesktopServices::openUrl(QUrl::fromLocalFile(folder_));
                }
            });
}

KeepControl::~KeepControl() {
    // Deleted by hand although it has a parent: QObject deletes children only after this class's
    // members are gone, so the notification would outlive the server it was built on.
    delete notification_;
}

KeepAnswer KeepControl::Keep() {
    const int row = player_.LastPlayedStationIndex();
    // Before a first double click the row is -1, and the list may have become shorter since;
    // either way the player is still asked, with an empty station name.
    const QString station =
        row >= 0 && row < player_.Stations().Count() ? player_.Stations().Item(row) : QString();
    const KeepAnswer answer = player_.Player().Keep(station);
    emit Pressed(answer, station);
    return answer;
}

std::optional<QString> KeepControl::RunAction(const QString& name) {
    if (name != QLatin1String(ActionName)) {
        return QStringLiteral("No such action.");
    }
    const std::string error = tunelark::KeepAnswerError(Keep());
    if (error.empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(error);
}

void KeepControl::Report(const KeepReport& report) {
    std::fprintf(stderr, "%s\n", tunelark::KeepLine(report).c_str());
    std::fflush(stderr);
    QList<tunelark::platform::NotificationAction> actions;
    // Without a kept file and its folder the notification gets no button, and folder_ keeps its
    // earlier value.
    if (report.Kept() && !report.folder.empty()) {
        folder_ = QString::fromStdString(report.folder);
        actions.append({OpenFolderKey, QStringLiteral("Open Folder")});
    }
    notification_->Show(tunelark::KeepNotice(report), actions);
    emit Kept(report);
}
