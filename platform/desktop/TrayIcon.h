#pragma once

#include "platform/desktop/MouseInput.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace tunelark::platform {

// The notification-area icon. It is filled once with what it shows and whom
// it reports to, then added and deleted as often as the window wants; adding
// and deleting report nothing, as a missing tray host is not an error.
//
// Clicks on the icon reach the callback as mouse input (MouseInput.h): the
// tray host reports presses, so a left press arrives as
// LeftDown, a right press as RightDown, a middle press as MiddleDown and the
// second press of a double click as LeftDoubleClick.
class TrayIcon : public QObject {
    Q_OBJECT
  public:
    using Callback = std::function<void(MouseInput input)>;

    // The tip holds at most this many characters; a longer one is cut.
    static constexpr qsizetype MaxTipLength = 63;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Sets what the icon is added with. Changes nothing on an icon already
    // added; the next Add() uses it.
    void Fill(const QIcon& icon, const QString& tip, Callback callback);
    // Shows the icon in the notification area. No effect when it is there
    // already. Without a tray host the icon waits and appears once one starts.
    void Add();
    // Removes the icon from the notification area at once. No effect when it
    // is not there.
    void Delete();

    bool IsAdded() const { return icon_ != nullptr; }
    const QIcon& Icon() const { return iconImage_; }
    const QString& Tip() const { return tip_; }
    // The icon as Qt holds it while added (tests look at its geometry).
    QSystemTrayIcon* SystemIcon() const { return icon_.get(); }

    // Whether the desktop has a notification area that can show the icon.
    static bool HostAvailable();
    static MouseInput MouseInputFor(QSystemTrayIcon::ActivationReason reason);

  private:
    QIcon iconImage_;
    QString tip_;
    Callback callback_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace tunelark::platform
