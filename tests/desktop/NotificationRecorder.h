#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// A notification server of the tests' own: it implements
// org.freedesktop.Notifications, records every Notify and CloseNotification
// with its arguments, and lets the test emit ActionInvoked and
// NotificationClosed. In silent mode it takes calls and never answers, like
// a server that hangs.
class NotificationRecorder : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0; // what the recorder answered
    };

    // Takes the server's name on `bus`; Registered() says whether it could.
    NotificationRecorder(QDBusConnection bus, QStringList capabilities);
    ~NotificationRecorder() override;

    bool Registered() const { return registered_; }
    void SetSilent(bool silent) { silent_ = silent; }

    const QList<NotifyCall>& Notifies() const { return notifies_; }
    const QList<uint>& Closes() const { return closes_; }
    int CapabilityCalls() const { return capabilityCalls_; }
    // Calls held unanswered in silent mode.
    int Held() const { return int(held_.size()); }
    // Answers the held calls now, as a server that was only slow.
    void Release();

    // What a listener's click or the server's timeout sends.
    void InvokeAction(uint id, const QString& key);
    void Expire(uint id);

    // The server's methods on the bus.
  public slots:
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version,
                                              QString& specVersion);

  signals:
    // The server's signals on the bus.
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString& actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
    // For the recorder program, not on the bus: a call was recorded.
    void Recorded();
    void CloseRecorded();

  private:
    // Holds the call being handled, to be answered with `answer` later.
    bool Hold(const QVariant& answer);

    QDBusConnection bus_;
    QStringList capabilities_;
    bool registered_ = false;
    bool silent_ = false;
    QList<NotifyCall> notifies_;
    QList<uint> closes_;
    QList<QPair<QDBusMessage, QVariant>> held_;
    int capabilityCalls_ = 0;
    uint lastId_ = 0;
};
