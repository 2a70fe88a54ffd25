/*
 * Sends desktop notifications over D-Bus without blocking, with at most one Notify in flight for
 * each Notification. Show stores its content, and once no capabilities request or Notify is
 * pending, SendWaiting hands it to Send; Answered then records the server's id and calls
 * SendWaiting again for whatever came meanwhile. Incoming signals are routed by that id to the
 * Notification that holds it. A Notification keeps a reference to its NotificationServer, which
 * must therefore outlive it.
 */
#include "platform/notify/Notifications.h"

#include "core/PlayerPage.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QStringList>
#include <QVariantMap>

#include <utility>

Q_LOGGING_CATEGORY(lcNotify, "tunelark.notify", QtInfoMsg)

namespace tunelark::platform {
namespace {

QDBusMessage Call(const char* method) {
    return QDBusMessage::createMethodCall(
        QLatin1String(NotificationServer::Service), QLatin1String(NotificationServer::Path),
        QLatin1String(NotificationServer::Interface), QLatin1String(method));
}

} // namespace

NotificationServer::NotificationServer(QDBusConnection bus, QString appName, QString icon,
                                       QString desktopEntry, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appName_(std::move(appName)), icon_(std::move(icon)),
      desktopEntry_(std::move(desktopEntry)) {
    if (!bus_.isConnected()) {
        return;
    }
    // From any sender: asking the bus who owns the server's name would be a
    // call to wait for. Ids that are not ours are passed over.
    bus_.connect(QString(), QLatin1String(Path), QLatin1String(Interface),
                 QStringLiteral("ActionInvoked"), this, SLOT(OnActionInvoked(uint, QString)));
    bus_.connect(QString(), QLatin1String(Path), QLatin1String(Interface),
                 QStringLiteral("NotificationClosed"), this,
                 SLOT(OnNotificationClosed(uint, uint)));
}

NotificationServer::~NotificationServer() {
    if (bus_.isConnected()) {
        bus_.disconnect(QString(), QLatin1String(Path), QLatin1String(Interface),
                        QStringLiteral("ActionInvoked"), this,
                        SLOT(OnActionInvoked(uint, QString)));
        bus_.disconnect(QString(), QLatin1String(Path), QLatin1String(Interface),
                        QStringLiteral("NotificationClosed"), this,
                        SLOT(OnNotificationClosed(uint, uint)));
    }
}

void NotificationServer::AskCapabilities() {
    if (capabilities_ || asking_ || !bus_.isConnected()) {
        return;
    }
    asking_ = true;
    auto* call =
        new QDBusPendingCallWatcher(bus_.asyncCall(Call("GetCapabilities"), CallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // Cleared before the signal below, because SendWaiting returns early while it is set.
        asking_ = false;
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            // Asked again with the next notification: a server may come.
            qCDebug(lcNotify) << "no capabilities:" << reply.error().message();
        } else {
            const QStringList names = reply.value();
            capabilities_ = NotificationCapabilities{names.contains(QStringLiteral("actions")),
                                                     names.contains(QStringLiteral("body-markup"))};
        }
        // Emitted after an error too, otherwise content stored by Show would stay waiting.
        emit capabilitiesKnown();
    });
}

void NotificationServer::Enlist(Notification* notification) {
    notifications_.append(notification);
}

void NotificationServer::Dismiss(Notification* notification) {
    notifications_.removeAll(notification);
}

void NotificationServer::OnActionInvoked(uint id, const QString& key) {
    for (const QPointer<Notification>& notification : std::as_const(notifications_)) {
        // An id_ of 0 means nothing is on screen, so a signal with id 0 must match no one.
        if (notification && id != 0 && notification->id_ == id) {
            // A handler may destroy the notification and so change the list; returning at once
            // keeps the loop from touching it again.
            emit notification->actionInvoked(key);
            return;
        }
    }
}

void NotificationServer::OnNotificationClosed(uint id, uint reason) {
    for (const QPointer<Notification>& notification : std::as_const(notifications_)) {
        if (notification && id != 0 && notification->id_ == id) {
            notification->ServerClosed(id, reason);
            return;
        }
    }
}

Notification::Notification(NotificationServer& server, QObject* parent)
    : QObject(parent), server_(server) {
    server_.Enlist(this);
    // Whatever waited for the capabilities goes once they are known, or
    // once asking has failed (then as plain text, without actions).
    connect(&server_, &NotificationServer::capabilitiesKnown, this, &Notification::SendWaiting);
}

Notification::~Notification() {
    // Runs before the QObject destructor clears the QPointers, so the list entry still compares
    // equal and is removed.
    server_.Dismiss(this);
}

void Notification::Show(const NotificationText& text, const QList<NotificationAction>& actions) {
    if (!server_.Connected()) {
        return;
    }
    waiting_ = Content{text, actions};
    // A newer Show overrides a Close that still waits for an answer.
    closeWaiting_ = false;
    if (!server_.Capabilities()) {
        server_.AskCapabilities();
        if (server_.asking_) {
            return;
        }
    }
    SendWaiting();
}

void Notification::Close() {
    waiting_.reset();
    // The id of the notification being sent is not known yet, so the close is put off until
    // Answered runs SendWaiting.
    if (sending_) {
        closeWaiting_ = true;
        return;
    }
    if (id_ == 0) {
        return;
    }
    QDBusMessage call = Call("CloseNotification");
    call << id_;
    // Forgotten at once: the next Show then asks for a new notification, and the server's
    // NotificationClosed for the old id no longer matches, so closed is not emitted for it.
    id_ = 0;
    // Nothing to wait for: a notification already gone gives an error.
    server_.bus_.asyncCall(call, NotificationServer::CallTimeoutMs);
}

void Notification::SendWaiting() {
    if (sending_ || server_.asking_) {
        return;
    }
    // Show clears this flag and Close drops the waiting content, so a put-off close and new
    // content are never both pending.
    if (closeWaiting_) {
        closeWaiting_ = false;
        Close();
        return;
    }
    if (waiting_) {
        const Content content = std::move(*waiting_);
        // A moved-from optional still holds a value; without the reset, Answered would send the
        // emptied content again.
        waiting_.reset();
        Send(content);
    }
}

void Notification::Send(const Content& content) {
    // With no known capabilities both flags are false: the body goes unescaped and the actions are
    // left out.
    const NotificationCapabilities capabilities =
        server_.Capabilities().value_or(NotificationCapabilities{});
    // A server that reads markup gets the body's "&", "<", ">" and quotes as
    // entities, which every markup it reads (a subset of XML) knows.
    const std::string body =
        capabilities.bodyMarkup ? EscapeHtmlAttribute(content.text.body) : content.text.body;
    QStringList actions;
    if (capabilities.actions) {
        for (const NotificationAction& action : content.actions) {
            // The list is flat, key then label: two actions give four strings.
            actions << action.key << action.label;
        }
    }
    QVariantMap hints;
    // The urgency hint is a byte on the bus, hence uchar and not int; 0 is low.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(0)));
    hints.insert(QStringLiteral("transient"), true);
    if (!server_.desktopEntry_.isEmpty()) {
        hints.insert(QStringLiteral("desktop-entry"), server_.desktopEntry_);
    }
    QDBusMessage call = Call("Notify");
    // id_ goes as replaces_id, where 0 asks for a new notification; the final -1 leaves the
    // timeout to the server.
    call << server_.appName_ << id_ << server_.icon_ << QString::fromStdString(content.text.summary)
         << QString::fromStdString(body) << actions << hints << qint32(-1);
    sending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(
        server_.bus_.asyncCall(call, NotificationServer::CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &Notification::Answered);
}

void Notification::Answered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    sending_ = false;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        qCDebug(lcNotify) << "not shown:" << reply.error().message();
    } else {
        // Set only on success; after an error the previous id stays, so the next Show still
        // replaces that notification.
        id_ = reply.value();
    }
    SendWaiting();
}

void Notification::ServerClosed(uint id, uint reason) {
    if (id == id_) {
        // Reset before closed is emitted, so a handler that calls Show gets a new notification.
        id_ = 0;
    }
    emit closed(reason);
}

} // namespace tunelark::platform
