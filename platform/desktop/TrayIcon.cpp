#include "platform/desktop/TrayIcon.h"

#include "platform/desktop/MouseInput.h"
#include "platform/quiet/QuietMessages.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcTray, "tunelark.tray", QtInfoMsg)

namespace tunelark::platform {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::Fill(const QIcon& icon, const QString& tip, Callback callback) {
    iconImage_ = icon;
    tip_ = tip.left(MaxTipLength);
    callback_ = std::move(callback);
}

void TrayIcon::Add() {
    if (icon_) {
        return;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(iconImage_);
    icon_->setToolTip(tip_);
    // No context menu is ever set: a right press only reports RightDown.
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                const MouseInput input = MouseInputFor(reason);
                qCDebug(lcTray) << "activated" << reason << "->" << static_cast<int>(input);
                if (callback_) {
                    callback_(input);
                }
            });
    {
        const QuietMessages quiet(X11TrayNotes);
        icon_->show();
    }
    qCDebug(lcTray) << "added; tray host available:" << HostAvailable();
}

void TrayIcon::Delete() {
    if (!icon_) {
        return;
    }
    // Hiding first takes the icon out of the tray before the object goes,
    // so the removal does not wait for a later turn of the event loop.
    icon_->hide();
    icon_.reset();
    qCDebug(lcTray) << "deleted";
}

bool TrayIcon::HostAvailable() {
    // Without a tray host on Wayland, Qt's X11 tray code looks for its
    // signal here too.
    const QuietMessages quiet(X11TrayNotes);
    return QSystemTrayIcon::isSystemTrayAvailable();
}

MouseInput TrayIcon::MouseInputFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return MouseInput::LeftDown;
    case QSystemTrayIcon::Context:
        return MouseInput::RightDown;
    case QSystemTrayIcon::DoubleClick:
        return MouseInput::LeftDoubleClick;
    case QSystemTrayIcon::MiddleClick:
        return MouseInput::MiddleDown;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return MouseInput::None;
}

} // namespace tunelark::platform
