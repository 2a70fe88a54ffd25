/*
 * Plays the server side of org.freedesktop.Notifications for tests. Each bus call is recorded or
 * counted first and then passes through Hold, which in silent mode parks the message with its
 * answer until Release sends it. InvokeAction and Expire emit the server's signals whenever the
 * test asks, without checking the id.
 */
#include "NotificationRecorder.h"

#include <utility>

namespace {
constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
} // namespace

NotificationRecorder::NotificationRecorder(QDBusConnection bus, QStringList capabilities)
    : bus_(std::move(bus)), capabilities_(std::move(capabilities)) {
    // The object goes up before the name, so a client that sees the name finds the object; if the
    // object fails, the name is never requested.
    registered_ = bus_.registerObject(QLatin1String(Path), this,
                                      QDBusConnection::ExportScriptableSlots |
                                          QDBusConnection::ExportScriptableSignals) &&
                  bus_.registerService(QLatin1String(Service));
}

NotificationRecorder::~NotificationRecorder() {
    bus_.unregisterService(QLatin1String(Service));
    bus_.unregisterObject(QLatin1String(Path));
}

bool NotificationRecorder::Hold(const QVariant& answer) {
    if (!silent_) {
        return false;
    }
    // Stops Qt from replying with the slot's return value, so what the caller returns after a true
    // Hold is discarded.
    setDelayedReply(true);
    held_.append({message(), answer});
    return true;
}

void NotificationRecorder::Release() {
    for (const auto& [call, answer] : std::as_const(held_)) {
        QDBusMessage reply = call.createReply();
        // An invalid QVariant marks a method without a result, whose reply must stay empty.
        if (answer.isValid()) {
            reply << answer;
        }
        bus_.send(reply);
    }
    held_.clear();
}

QStringList NotificationRecorder::GetCapabilities() {
    ++capabilityCalls_;
    if (Hold(capabilities_)) {
        return {};
    }
    return capabilities_;
}

uint NotificationRecorder::Notify(const QString& appName, uint replacesId, const QString& icon,
                                  const QString& summary, const QString& body,
                                  const QStringList& actions, const QVariantMap& hints,
                                  int timeout) {
    // As servers do: a known id is replaced in place, anything else is new.
    const uint id = replacesId != 0 && replacesId <= lastId_ ? replacesId : ++lastId_;
    // With lastId_ at 2, replacesId 2 gives 2 again, while 0 or 5 gives 3.
    notifies_.append({appName, replacesId, icon, summary, body, actions, hints, timeout, id});
    emit Recorded();
    if (Hold(id)) {
        return 0;
    }
    return id;
}

void NotificationRecorder::CloseNotification(uint id) {
    closes_.append(id);
    emit CloseRecorded();
    // A held close emits no NotificationClosed, not even after Release.
    if (Hold(QVariant())) {
        return;
    }
    emit NotificationClosed(id, 3);
}

QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version,
                                                   QString& specVersion) {
    vendor = QStringLiteral("Tunelark tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification recorder");
}

void NotificationRecorder::InvokeAction(uint id, const QString& key) {
    emit ActionInvoked(id, key);
}

void NotificationRecorder::Expire(uint id) {
    emit NotificationClosed(id, 1);
}
