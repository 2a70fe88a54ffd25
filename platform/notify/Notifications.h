#pragma once

// Desktop notifications through org.freedesktop.Notifications on the
// session bus. Nothing here ever waits on the bus: every call is sent
// asynchronously and its answer handled when it comes. Without a bus, or
// without a notification server on it, nothing is shown and nothing waits.

#include "core/NowPlaying.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

namespace tunelark::platform {

// What the server says it can do (GetCapabilities).
struct NotificationCapabilities {
    bool actions = false;    // shows action buttons
    bool bodyMarkup = false; // reads the body as markup
    bool operator==(const NotificationCapabilities&) const = default;
};

// A button on a notification, where the server shows them; its key comes
// back through Notification::actionInvoked.
struct NotificationAction {
    QString key;
    QString label;
};

class Notification;

// The program's side of the notification server: its name and icon, the
// server's capabilities (asked once, with the first notification, and again
// after a failed answer), and the server's signals, handed to the
// notification they are about. One a program; every handler runs on the
// thread that made it.
class NotificationServer : public QObject {
    Q_OBJECT

  public:
    static constexpr char Service[] = "org.freedesktop.Notifications";
    static constexpr char Path[] = "/org/freedesktop/Notifications";
    static constexpr char Interface[] = "org.freedesktop.Notifications";
    // How long an answer may take before the call counts as failed.
    static constexpr int CallTimeoutMs = 10000;

    // `bus` may be a connection that is not connected (no session bus):
    // then nothing is ever sent. `appName` and `icon` go with every
    // notification (the icon as a name of the icon theme), as does
    // `desktopEntry` (the hint that ties it to the program's .desktop file).
    NotificationServer(QDBusConnection bus, QString appName, QString icon, QString desktopEntry,
                       QObject* parent = nullptr);
    ~NotificationServer() override;

    bool Connected() const { return bus_.isConnected(); }
    // Known once the server has answered GetCapabilities.
    std::optional<NotificationCapabilities> Capabilities() const { return capabilities_; }
    // GetCapabilities waits for its answer.
    bool Asking() const { return asking_; }

  signals:
    // The server answered GetCapabilities.
    void capabilitiesKnown();

  private slots:
    void OnActionInvoked(uint id, const QString& key);
    void OnNotificationClosed(uint id, uint reason);

  private:
    friend class Notification;
    // Asks for the capabilities unless they are known or asked already.
    void AskCapabilities();
    void Enlist(Notification* notification);
    void Dismiss(Notification* notification);

    QDBusConnection bus_;
    QString appName_;
    QString icon_;
    QString desktopEntry_;
    std::optional<NotificationCapabilities> capabilities_;
    bool asking_ = false;
    QList<QPointer<Notification>> notifications_;
};

// One notification that replaces itself: each Show takes the place of the
// last one on screen (replaces_id), so that they never pile up. Shown
// transient and with low urgency, so that it does not stay in the server's
// list, and with the server's own timeout. While a Show waits for its
// answer, only the newest content waits behind it; the first Show waits for
// the server's capabilities, to know whether the body must be escaped.
class Notification : public QObject {
    Q_OBJECT

  public:
    explicit Notification(NotificationServer& server, QObject* parent = nullptr);
    ~Notification() override;

    // Returns at once. The actions are shown where the server shows
    // actions; the body is escaped where the server reads markup (the
    // summary never is: it is plain text to every server).
    void Show(const NotificationText& text, const QList<NotificationAction>& actions = {});
    // Takes the notification away (CloseNotification); the next Show makes
    // a new one.
    void Close();

    // The server's id of what is on screen, 0 for none.
    uint Id() const { return id_; }
    // A Notify waits for its answer.
    bool Sending() const { return sending_; }

  signals:
    // The listener pressed one of this notification's actions.
    void actionInvoked(const QString& key);
    // The server took this notification away (reason as the server gives
    // it: 1 expired, 2 dismissed, 3 closed by a call, 4 other).
    void closed(uint reason);

  private:
    friend class NotificationServer;
    struct Content {
        NotificationText text;
        QList<NotificationAction> actions;
    };
    void SendWaiting();
    void Send(const Content& content);
    void Answered(QDBusPendingCallWatcher* call);
    void ServerClosed(uint id, uint reason);

    NotificationServer& server_;
    uint id_ = 0;
    bool sending_ = false; // a Notify waits for its answer
    std::optional<Content> waiting_;
    bool closeWaiting_ = false;
};

} // namespace tunelark::platform
