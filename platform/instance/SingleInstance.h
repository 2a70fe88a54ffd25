#pragma once

// One Tunelark a session: the first start takes the bus name
// org.tunelark.Tunelark and serves org.freedesktop.Application at
// /org/tunelark/Tunelark (the names the desktop derives from the program's
// id, org.tunelark.Tunelark.desktop); a later start finds the name taken,
// asks the first to show its window (Activate) and ends. Desktop actions go
// the same way (ActivateAction), for the command line's requests to the
// running program.
//
// Nothing here waits on the bus: the name is asked for and the first start
// is called asynchronously, each with a time limit.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace tunelark::platform {

// What a start that asks the first one to show itself passes on, so that
// the window system lets the first one take the focus: the launcher gives
// it to the new process in XDG_ACTIVATION_TOKEN (Wayland) or
// DESKTOP_STARTUP_ID (X11). Each is empty unless it came, at most
// MaxActivationText bytes of printable ASCII.
struct Activation {
    static constexpr int MaxActivationText = 256;
    QString activationToken;
    QString startupId;

    // This process's own, from the environment.
    static Activation FromEnvironment();
    // As org.freedesktop.Application passes it ("activation-token",
    // "desktop-startup-id"); anything else in the map is passed over.
    static Activation FromPlatformData(const QVariantMap& data);
    QVariantMap ToPlatformData() const;
};

// Hands a later start's activation to the window system before the window
// is shown and raised for it, so that the desktop lets it take the focus.
// On Wayland Qt takes XDG_ACTIVATION_TOKEN from the environment at the
// window's next activation (and clears it): the token is put there. On X11
// Qt takes the startup id only at its own start; the raise goes without it.
void OfferActivation(const Activation& activation);

// What an action that a later start asks for (ActivateAction) does in the
// running program: nothing on success, else the error's text for the caller
// (one line, ending in a full stop).
using InstanceAction = std::function<std::optional<QString>()>;

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    static constexpr char ServiceName[] = "org.tunelark.Tunelark";
    static constexpr char ObjectPath[] = "/org/tunelark/Tunelark";
    static constexpr char ApplicationInterface[] = "org.freedesktop.Application";
    // The error an unknown or failed action answers with.
    static constexpr char ActionError[] = "org.tunelark.Tunelark.Error.Action";

    enum class Claim {
        First,  // this start holds the name: it shows the window
        Second, // another start holds it: ask it to show itself, then end
        Alone,  // no session bus, or no answer in time: start as without one
    };
    Q_ENUM(Claim)

    // `bus` may be a connection that is not connected (no session bus).
    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Serves the program's object and asks for the name. `claimed` comes
    // once, always after Start has returned, at the latest after `limit`.
    void Start(std::chrono::milliseconds limit);
    Claim Result() const { return claim_; }

    // For a second start: asks the first to show itself. `activated` comes
    // once, with whether it answered, at the latest after `limit`.
    void ActivateFirst(const Activation& activation, std::chrono::milliseconds limit);
    // For the command line's requests: asks the first to run an action.
    // `actionDone` comes once, with the error's text or an empty one.
    void RunActionInFirst(const QString& name, std::chrono::milliseconds limit);

    // The first start runs the actions later starts ask for, each by its
    // name; a name given again replaces the earlier action.
    void AddAction(const QString& name, InstanceAction action);

    // For the bus object.
    void RequestActivation(const Activation& activation) { emit activateRequested(activation); }
    std::optional<QString> RunAction(const QString& name);

  signals:
    void claimed(tunelark::platform::SingleInstance::Claim claim);
    // A later start asked this one to show and raise its window.
    void activateRequested(const tunelark::platform::Activation& activation);
    void activated(bool answered);
    void actionDone(const QString& error);

  private:
    void Decide(Claim claim);
    void CallFirst(const QDBusMessage& call, std::chrono::milliseconds limit,
                   std::function<void(const QDBusMessage& reply)> done);

    QDBusConnection bus_;
    bool registered_ = false;
    bool decided_ = false;
    Claim claim_ = Claim::Alone;
    QTimer limit_;
    QHash<QString, InstanceAction> actions_;
};

} // namespace tunelark::platform
