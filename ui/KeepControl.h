#pragma once

// "Keep": the song playing now written into the kept-songs folder from its
// first second (the player does the work, see StreamPlayer::Keep). Asked
// for with Ctrl+S in the window and by `tunelark --keep` through the
// running program's "keep" action; the outcome is one line on standard
// error and a notification "Kept: <title>" whose action opens the folder.

#include "core/KeepReport.h"
#include "ui/MediaWindow.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tunelark::platform {
class Notification;
class NotificationServer;
} // namespace tunelark::platform

class KeepControl : public QObject {
    Q_OBJECT

  public:
    // The name of the program's action for `tunelark --keep`.
    static constexpr char ActionName[] = "keep";

    // Ctrl+S works anywhere in `window` (it is the window's shortcut). The
    // window must outlive the object (it is usually its parent).
    KeepControl(MediaWindow& player, QWidget& window, QObject* parent);
    ~KeepControl() override;

    // Keeps what plays on the station last played; returns at once.
    tunelark::KeepAnswer Keep();
    // The program's action handler for the command line's requests: for
    // "keep", nothing when the song is being kept, else the one-line reason.
    std::optional<QString> RunAction(const QString& name);

  signals:
    // Keep was asked for while `station` was the last played (empty: none),
    // and the player answered `answer`.
    void Pressed(tunelark::KeepAnswer answer, const QString& station);
    // A kept song's file is complete, or could not be written (also told
    // on standard error and in a notification).
    void Kept(const tunelark::KeepReport& report);

  private:
    void Report(const tunelark::KeepReport& report);

    MediaWindow& player_;
    std::unique_ptr<tunelark::platform::NotificationServer> server_;
    tunelark::platform::Notification* notification_ = nullptr;
    QString folder_; // the folder the last notification's action opens
};
