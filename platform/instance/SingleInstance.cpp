/*
 * Claims a name on the session bus so that one start serves the session, and carries requests from
 * later starts to it. Start registers the object and asks the bus daemon for the name; the answer,
 * an error or the timer ends in Decide, which lets only the first outcome through. Requests to the
 * first start leave through CallFirst and their results come back as signals, while
 * ApplicationAdaptor receives such requests and hands them to the SingleInstance it belongs to.
 * The results arrive through the event loop, so it must be running.
 */
#include "platform/instance/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QStringList>

#include <utility>

Q_LOGGING_CATEGORY(lcInstance, "tunelark.instance", QtInfoMsg)

namespace tunelark::platform {
namespace {

// RequestName's flag and answers, as the bus daemon defines them.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint AlreadyOwner = 4;
constexpr uint Exists = 3;

// Takes a text whole or not at all, since a shortened token would be a different token. Exactly
// 256 characters pass and 257 give an empty string, as does a single space, control or non-ASCII
// character.
QString Checked(const QString& text) {
    if (text.size() > Activation::MaxActivationText) {
        return {};
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) {
            return {};
        }
    }
    return text;
}

QDBusMessage ApplicationCall(const char* method) {
    return QDBusMessage::createMethodCall(
        QLatin1String(SingleInstance::ServiceName), QLatin1String(SingleInstance::ObjectPath),
        QLatin1String(SingleInstance::ApplicationInterface), QLatin1String(method));
}

// What went wrong with a call to the running program, for a line on the
// command line; empty when nothing did.
QString Failure(const QDBusMessage& reply) {
    // Only the ActionError text comes from the running program, so it is cut to 512 characters.
    // The other errors become fixed sentences; the NoServer error that CallFirst makes up ends in
    // the last one.
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return {};
    }
    const QString name = reply.errorName();
    if (name == QLatin1String(SingleInstance::ActionError)) {
        return reply.errorMessage().left(512);
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        return QStringLiteral("Tunelark does not answer.");
    }
    return QStringLiteral("Tunelark does not run.");
}

// QtDBus takes its time-outs as an int of milliseconds.
int Milliseconds(std::chrono::milliseconds limit) {
    return static_cast<int>(limit.count());
}

} // namespace

// org.freedesktop.Application on the program's object.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    ApplicationAdaptor(SingleInstance* instance, QDBusConnection bus)
        : QDBusAbstractAdaptor(instance), instance_(instance), bus_(std::move(bus)) {}

  public slots:
    void Activate(const QVariantMap& platformData) {
        instance_->RequestActivation(Activation::FromPlatformData(platformData));
    }
    // The program opens no files or addresses from here.
    void Open(const QStringList&, const QVariantMap&, const QDBusMessage& message) {
        // QtDBus fills a trailing QDBusMessage parameter with the call itself; it is not part of
        // the D-Bus signature.
        Refuse(message, QStringLiteral("Tunelark opens nothing this way."));
    }
    void ActivateAction(const QString& name, const QVariantList&, const QVariantMap&,
                        const QDBusMessage& message) {
        // The name comes from another process and is repeated in the error text, so it is cut to
        // 64 characters before the lookup.
        if (const std::optional<QString> error = instance_->RunAction(name.left(64))) {
            Refuse(message, *error);
        }
    }

  private:
    void Refuse(const QDBusMessage& message, const QString& text) {
        // Without the delayed reply QtDBus would also send its own empty success reply once the
        // slot returns.
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(QLatin1String(SingleInstance::ActionError), text));
    }

    SingleInstance* instance_;
    QDBusConnection bus_;
};

Activation Activation::FromEnvironment() {
    return {Checked(qEnvironmentVariable("XDG_ACTIVATION_TOKEN")),
            Checked(qEnvironmentVariable("DESKTOP_STARTUP_ID"))};
}

Activation Activation::FromPlatformData(const QVariantMap& data) {
    const auto text = [&](const char* key) {
        const QVariant value = data.value(QLatin1String(key));
        // A missing key gives an invalid QVariant, which fails the type test just as a number or a
        // list does, so both end as an empty text.
        return value.metaType() == QMetaType::fromType<QString>() ? Checked(value.toString())
                                                                  : QString();
    };
    return {text("activation-token"), text("desktop-startup-id")};
}

QVariantMap Activation::ToPlatformData() const {
    QVariantMap data;
    // Empty members are left out, so the receiver reads them as missing keys and gets empty texts
    // back.
    if (!activationToken.isEmpty()) {
        data.insert(QStringLiteral("activation-token"), activationToken);
    }
    if (!startupId.isEmpty()) {
        data.insert(QStringLiteral("desktop-startup-id"), startupId);
    }
    return data;
}

void OfferActivation(const Activation& activation) {
    // An empty token leaves the environment as it is. Tokens that passed Checked are ASCII, so
    // Latin-1 loses nothing.
    if (!activation.activationToken.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", activation.activationToken.toLatin1());
    }
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    limit_.setSingleShot(true);
    // Backstop for the name request: if the timer fires first, a later answer reaches Decide and
    // changes nothing.
    connect(&limit_, &QTimer::timeout, this, [this] {
        qCDebug(lcInstance) << "no answer from the bus in time";
        Decide(Claim::Alone);
    });
}

SingleInstance::~SingleInstance() {
    if (registered_) {
        bus_.unregisterObject(QLatin1String(ObjectPath));
    }
}

void SingleInstance::Start(std::chrono::milliseconds limit) {
    if (!bus_.isConnected()) {
        // Queued, so that Decide emits from the event loop and not inside Start.
        QMetaObject::invokeMethod(
            this, [this] { Decide(Claim::Alone); }, Qt::QueuedConnection);
        return;
    }
    // The object first: a second start that finds the name taken may call
    // it at once.
    new ApplicationAdaptor(this, bus_);
    // ExportAdaptors puts only the adaptor's slots on the bus, not this object's own. The adaptor
    // has to be a child of this object before the call, and is deleted with it.
    registered_ =
        bus_.registerObject(QLatin1String(ObjectPath), this, QDBusConnection::ExportAdaptors);
    if (!registered_) {
        qCDebug(lcInstance) << "object not registered:" << bus_.lastError().message();
        QMetaObject::invokeMethod(
            this, [this] { Decide(Claim::Alone); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << QLatin1String(ServiceName) << DoNotQueue;
    // The call and the timer get the same limit; whichever ends first decides.
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(request, Milliseconds(limit)), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            qCDebug(lcInstance) << "name not asked for:" << reply.error().message();
            Decide(Claim::Alone);
        } else if (reply.value() == PrimaryOwner || reply.value() == AlreadyOwner) {
            Decide(Claim::First);
        } else {
            // With DoNotQueue a taken name is answered with Exists (3), which makes this the
            // second start. An unexpected value counts as Alone, so the program still starts.
            Decide(reply.value() == Exists ? Claim::Second : Claim::Alone);
        }
    });
    limit_.start(limit);
}

void SingleInstance::Decide(Claim claim) {
    limit_.stop();
    // The reply and the timer can both arrive here; the second one stops at this test, which keeps
    // `claimed` to one emission.
    if (decided_) {
        return;
    }
    decided_ = true;
    claim_ = claim;
    // Only the holder of the name goes on serving the object. Clearing the flag keeps the
    // destructor from unregistering it again.
    if (claim != Claim::First && registered_) {
        bus_.unregisterObject(QLatin1String(ObjectPath));
        registered_ = false;
    }
    // Emitted last, so that a slot calling Result already sees the final claim.
    emit claimed(claim);
}

// Runs `done` once from the event loop, never before this returns, with a reply or an error
// message. Both paths use this object as context, so `done` is not run after its destruction and
// callers may capture `this`.
void SingleInstance::CallFirst(const QDBusMessage& call, std::chrono::milliseconds limit,
                               std::function<void(const QDBusMessage& reply)> done) {
    if (!bus_.isConnected()) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                // A made-up error in place of a reply lets callers handle a missing bus like a
                // failed call.
                done(
                    QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                              QStringLiteral("no session bus")));
            },
            Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, Milliseconds(limit)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                done(watcher->reply());
            });
}

void SingleInstance::ActivateFirst(const Activation& activation, std::chrono::milliseconds limit) {
    QDBusMessage call = ApplicationCall("Activate");
    call << activation.ToPlatformData();
    CallFirst(call, limit, [this](const QDBusMessage& reply) {
        // An error of any kind, a time-out included, counts as not answered.
        emit activated(reply.type() == QDBusMessage::ReplyMessage);
    });
}

void SingleInstance::RunActionInFirst(const QString& name, std::chrono::milliseconds limit) {
    QDBusMessage call = ApplicationCall("ActivateAction");
    // The order follows ActivateAction's signature: name, parameters, platform data. The empty
    // list means the action gets no parameters.
    call << name << QVariantList() << Activation::FromEnvironment().ToPlatformData();
    CallFirst(call, limit, [this](const QDBusMessage& reply) { emit actionDone(Failure(reply)); });
}

void SingleInstance::AddAction(const QString& name, InstanceAction action) {
    actions_.insert(name, std::move(action));
}

std::optional<QString> SingleInstance::RunAction(const QString& name) {
    const auto action = actions_.constFind(name);
    // An empty std::function would throw when called, so it is treated like an unknown name.
    if (action == actions_.cend() || !*action) {
        return QStringLiteral("Tunelark has no action \"%1\".").arg(name);
    }
    return (*action)();
}

} // namespace tunelark::platform

#include "SingleInstance.moc"
