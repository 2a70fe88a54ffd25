#pragma once

// What the program does for the listener beside its window, wired to the
// window's player and list as the media controls are (ui/MediaControls.h),
// without a handler of the window of its own:
//  - the volume and the last station played are remembered between runs:
//    restored at start (the station selected and scrolled into view, never
//    played), saved whenever they change;
//  - each station started and each new title is announced in one desktop
//    notification that replaces itself, unless the window is the active one
//    or the settings turn notifications off;
//  - each title heard goes to the history file;
//  - Ctrl+C in the window copies what plays, and keys in the window raise,
//    lower and mute the volume (docs/keyboard.md).
// The files are written on a thread of their own and the bus is only ever
// called asynchronously: nothing here makes the GUI thread wait.

#include "core/DesktopState.h"
#include "core/NowPlaying.h"
#include "core/Settings.h"
#include "core/VolumeControl.h"
#include "platform/notify/Notifications.h"
#include "platform/state/DesktopFiles.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class TForm1;

namespace tunelark::platform {
class DesktopFilesWriter;
} // namespace tunelark::platform

// What the program's entry read at start and hands on.
struct DesktopSetup {
    tunelark::platform::DesktopPlaces places; // where the state and history go
    tunelark::DesktopState state;             // as read at start
    tunelark::Settings settings;              // as read at start
    // Where a file that cannot be written is reported (one line a run).
    tunelark::platform::ReportFn report;
    // The session bus for notifications; not connected: none are shown.
    QDBusConnection bus{QString()};
};

class DesktopCompanion : public QObject {
    Q_OBJECT

  public:
    // The program's name, icon and desktop entry in every notification.
    static constexpr char AppName[] = "Tunelark";
    static constexpr char AppId[] = "org.tunelark.Tunelark";

    // Restores the state into the window at once: the window must have read
    // its list, and must outlive the object (it is usually its parent).
    DesktopCompanion(TForm1& window, DesktopSetup setup, QObject* parent = nullptr);
    ~DesktopCompanion() override;

    // What Ctrl+C copies: the title, else the station's name; empty while
    // nothing plays.
    QString CopyText() const;
    // A volume key, as pressed in the window.
    void PressVolumeKey(tunelark::VolumeKey key);
    // Buttons on the now-playing notification from now on (where the server
    // shows them); their keys come back through notificationAction.
    void SetNotificationActions(QList<tunelark::platform::NotificationAction> actions);
    // What the state file is to hold now.
    const tunelark::DesktopState& State() const { return state_; }
    // Waits until the files hold everything asked of them so far (for
    // tests and the end of the program).
    void Flush();

  signals:
    // The listener pressed a button of the now-playing notification.
    void notificationAction(const QString& key);

  private:
    void RestoreStation();
    void AddKeys();
    void Save();
    // The player's news.
    void StreamLoaded();
    void StateChanged();
    void TitleChanged(const QString& title);
    // The station whose stream was loaded, announced once audio flows.
    void StartAnnounced();
    void Apply(const tunelark::NowPlaying::Step& step);
    tunelark::AnnounceConditions Conditions() const;

    TForm1& window_;
    const tunelark::Settings settings_;
    tunelark::DesktopState state_;
    std::unique_ptr<tunelark::platform::DesktopFilesWriter> writer_;
    tunelark::platform::NotificationServer server_;
    tunelark::platform::Notification notice_;
    QList<tunelark::platform::NotificationAction> actions_;
    tunelark::NowPlaying nowPlaying_;
    // The name of the station loaded, until its audio flows.
    std::optional<std::string> starting_;
    tunelark::VolumeLevel level_;
};
