#include "platform/TrayIcon.h"

#include "platform/MouseMessage.h"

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
                const unsigned message = MouseMessageFor(reason);
                qCDebug(lcTray) << "activated" << reason << "->" << message;
                if (callback_) {
                    callback_(message);
                }
            });
    icon_->show();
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
    return QSystemTrayIcon::isSystemTrayAvailable();
}

unsigned TrayIcon::MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return MouseMessage::LeftDown;
    case QSystemTrayIcon::Context:
        return MouseMessage::RightDown;
    case QSystemTrayIcon::DoubleClick:
        return MouseMessage::LeftDoubleClick;
    case QSystemTrayIcon::MiddleClick:
        return MouseMessage::MiddleDown;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return MouseMessage::None;
}

} // namespace tunelark::platform
