/*
 * Shows the player on the session bus and passes the bus's requests on to the program. Register
 * exports the object with its two adaptors first and asks for a bus name last, so a client that
 * sees the name finds the object behind it. State flows outwards through the Set methods, which
 * store a value and send PropertiesChanged only when it differs from the stored one. Requests flow
 * inwards from the adaptors to the handlers, with volumes and addresses checked on the way.
 */
#include "platform/mpris/MprisService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <utility>

Q_LOGGING_CATEGORY(lcMpris, "tunelark.mpris", QtInfoMsg)

namespace tunelark::platform {
namespace {

constexpr char RootInterface[] = "org.mpris.MediaPlayer2";
constexpr char PlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// A handler left empty turns its bus method into one that does nothing; calling an empty
// std::function would throw.
void Call(const std::function<void()>& handler) {
    if (handler) {
        handler();
    }
}

// Whether the environment names a session bus. Asking the bus library
// without one would have it guess (and possibly start one) or complain.
bool SessionBusNamed() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    // Without the variable, a bus socket in the runtime folder counts too, for example
    // /run/user/1000/bus.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// RequestName's flag and answers, as the bus daemon defines them.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint AlreadyOwner = 4;

QDBusMessage BusDaemonCall(const char* method) {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
}

// The types matter to clients: the track id goes out as an object path, not as a string, and the
// artist as a list, even for one name. Empty texts are left out, while the track id is always
// there.
QVariantMap ToVariantMap(const mpris::Metadata& metadata) {
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QString::fromStdString(metadata.trackId))));
    if (!metadata.url.empty()) {
        map.insert(QStringLiteral("xesam:url"), QString::fromStdString(metadata.url));
    }
    if (!metadata.title.empty()) {
        map.insert(QStringLiteral("xesam:title"), QString::fromStdString(metadata.title));
    }
    if (!metadata.artist.empty()) {
        map.insert(QStringLiteral("xesam:artist"),
                   QStringList{QString::fromStdString(metadata.artist)});
    }
    return map;
}

} // namespace

// The map starts as what MakeMetadata gives for these arguments, so the property can be read
// before the first SetMetadata, and a first call that comes to the same map sends nothing.
MprisService::MprisService(MprisHandlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)),
      metadata_(ToVariantMap(mpris::MakeMetadata(false, -1, {}, {}, {}))) {}

std::unique_ptr<MprisService> MprisService::Register(MprisHandlers handlers, QObject* parent) {
    if (!SessionBusNamed()) {
        return nullptr;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcMpris) << "no session bus:" << bus.lastError().message();
        return nullptr;
    }
    std::unique_ptr<MprisService> service(new MprisService(std::move(handlers), parent));
    // The adaptors are children of the service and are deleted with it. ExportAdaptors puts their
    // interfaces on the bus, not the service's own methods.
    new MprisRootAdaptor(service.get());
    new MprisPlayerAdaptor(service.get());
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), service.get(),
                            QDBusConnection::ExportAdaptors)) {
        qCDebug(lcMpris) << "object not registered:" << bus.lastError().message();
        return nullptr;
    }
    // A second instance takes a name of its own, as the media-player
    // interface has it.
    service->RequestName({QString::fromLatin1(ServiceName),
                          QString::fromLatin1(ServiceName) + QStringLiteral(".instance") +
                              QString::number(QCoreApplication::applicationPid())},
                         0);
    return service;
}

// Tries the names in order without blocking. With process id 4242, the second name ends in
// ".instance4242" and is asked for only when another program holds the first. The watcher is a
// child of the service, so no answer arrives after the service is gone.
void MprisService::RequestName(QStringList names, int index) {
    QDBusMessage request = BusDaemonCall("RequestName");
    // The daemon expects a string and an unsigned 32-bit number, which is why the flag is a uint.
    // The name is read here, before the lambda below moves the list away.
    request << names.at(index) << DoNotQueue;
    auto* call =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(request), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, names = std::move(names), index](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                // With DoNotQueue, a name held by someone else is answered at once with a value
                // that is neither of these two. An error reply ends the attempts, even if a name
                // is left; the service then goes on without a name, and busName_ stays empty.
                if (!reply.isError() &&
                    (reply.value() == PrimaryOwner || reply.value() == AlreadyOwner)) {
                    busName_ = names.at(index);
                } else if (!reply.isError() && index + 1 < names.size()) {
                    RequestName(names, index + 1);
                } else {
                    qCDebug(lcMpris) << "bus name not taken:"
                                     << (reply.isError() ? reply.error().message()
                                                         : QString::number(reply.value()));
                }
            });
}

MprisService::~MprisService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(ObjectPath));
    // Empty when no name was won or the answer has not come yet.
    if (!busName_.isEmpty()) {
        // Sent without waiting for the answer; the bus also lets the name
        // go with the connection at the program's end.
        QDBusMessage release = BusDaemonCall("ReleaseName");
        release << busName_;
        bus.send(release);
    }
}

void MprisService::Changed(const char* interface, const QString& property, const QVariant& value) {
    Changed(interface, QVariantMap{{property, value}});
}

void MprisService::Changed(const char* interface, const QVariantMap& properties) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed properties with their new values, and the names
    // of properties to be read again. The last list is empty because the values are sent along.
    signal << QString::fromLatin1(interface) << properties << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void MprisService::SetPlaybackStatus(mpris::PlaybackStatus status) {
    if (status == status_) {
        return;
    }
    status_ = status;
    Changed(PlayerInterface, QStringLiteral("PlaybackStatus"), PlaybackStatus());
}

// Any status other than Playing reads as "Stopped".
QString MprisService::PlaybackStatus() const {
    switch (status_) {
    case mpris::PlaybackStatus::Playing:
        return QStringLiteral("Playing");
    case mpris::PlaybackStatus::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

void MprisService::SetMetadata(const mpris::Metadata& metadata) {
    QVariantMap map = ToVariantMap(metadata);
    // Compared in the form the bus sees, so differences that do not reach the map cause no signal.
    if (map == metadata_) {
        return;
    }
    metadata_ = std::move(map);
    Changed(PlayerInterface, QStringLiteral("Metadata"), metadata_);
}

void MprisService::SetVolume(double volume) {
    // When ClampVolume gives no value, the current volume takes its place, and the comparison
    // below ends the call without a change.
    const double clamped = mpris::ClampVolume(volume).value_or(volume_);
    if (clamped == volume_) {
        return;
    }
    volume_ = clamped;
    Changed(PlayerInterface, QStringLiteral("Volume"), volume_);
}

void MprisService::SetCanGo(bool canGo) {
    if (canGo == canGo_) {
        return;
    }
    canGo_ = canGo;
    // One flag stands behind both properties, so they change together and travel in a single
    // signal.
    Changed(PlayerInterface, QVariantMap{{QStringLiteral("CanGoNext"), canGo_},
                                         {QStringLiteral("CanGoPrevious"), canGo_}});
}

// The handler gets the clamped volume first, then the property follows. If the handler has already
// called SetVolume with the same value, the call here finds no difference and no second signal is
// sent.
void MprisService::RequestVolume(double volume) {
    const auto clamped = mpris::ClampVolume(volume);
    if (!clamped) {
        return;
    }
    if (handlers_.setVolume) {
        handlers_.setVolume(*clamped);
    }
    SetVolume(*clamped);
}

// The address is checked twice, as it was sent and again after encoding, because encoding can
// change and lengthen it: "é" is one UTF-16 unit, two bytes in UTF-8 and six as "%C3%A9".
std::optional<QByteArray> OpenableAddress(const QString& uri) {
    // Longer in UTF-16 code units is longer in UTF-8 bytes too: refused
    // before anything is converted.
    if (uri.size() > static_cast<qsizetype>(mpris::MaxUriLength)) {
        return std::nullopt;
    }
    const QByteArray sent = uri.toUtf8();
    if (!mpris::IsOpenableUri(std::string_view(sent.constData(), sent.size()))) {
        return std::nullopt;
    }
    // Strict mode refuses malformed text, where the default mode would try to repair it into some
    // other address.
    const QUrl url(uri, QUrl::StrictMode);
    QByteArray encoded = url.toEncoded();
    if (!url.isValid() ||
        !mpris::IsOpenableUri(std::string_view(encoded.constData(), encoded.size()))) {
        return std::nullopt;
    }
    // The handler gets exactly the bytes that passed the second check, not the caller's text.
    return encoded;
}

void MprisService::RequestOpenUri(const QString& uri) {
    const std::optional<QByteArray> address = OpenableAddress(uri);
    if (!address) {
        // The caller on the bus is told nothing of a refusal; it appears only in the debug log,
        // cut to 80 characters because the text may be of any length.
        qCDebug(lcMpris) << "refused to open" << uri.left(80);
        return;
    }
    if (handlers_.openUri) {
        handlers_.openUri(*address);
    }
}

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

// Only tells clients what to offer. RequestOpenUri decides through IsOpenableUri and does not look
// at this list.
QStringList MprisRootAdaptor::SupportedUriSchemes() const {
    return {QStringLiteral("http"), QStringLiteral("https")};
}

QStringList MprisRootAdaptor::SupportedMimeTypes() const {
    // What the audio engine plays from a radio server: the usual stream
    // codecs and the playlist formats stations hand out.
    return {QStringLiteral("audio/mpeg"),
            QStringLiteral("audio/aac"),
            QStringLiteral("audio/aacp"),
            QStringLiteral("audio/x-aac"),
            QStringLiteral("audio/mp4"),
            QStringLiteral("audio/ogg"),
            QStringLiteral("audio/opus"),
            QStringLiteral("audio/flac"),
            QStringLiteral("audio/x-flac"),
            QStringLiteral("audio/wav"),
            QStringLiteral("audio/x-wav"),
            QStringLiteral("audio/webm"),
            QStringLiteral("application/ogg"),
            QStringLiteral("audio/x-mpegurl"),
            QStringLiteral("audio/mpegurl"),
            QStringLiteral("audio/x-scpls"),
            QStringLiteral("application/vnd.apple.mpegurl")};
}

void MprisRootAdaptor::Raise() {
    Call(service_->Handlers().raise);
}

void MprisRootAdaptor::Quit() {
    Call(service_->Handlers().quit);
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {
    // The adaptor's own change notifications are sent by the service.
    setAutoRelaySignals(false);
}

void MprisPlayerAdaptor::Next() {
    Call(service_->Handlers().next);
}

void MprisPlayerAdaptor::Previous() {
    Call(service_->Handlers().previous);
}

// A live stream cannot be held and resumed at the same place, so pausing stops it, with the same
// handler as Stop. This fits PlaybackStatus, which knows only "Playing" and "Stopped".
void MprisPlayerAdaptor::Pause() {
    Call(service_->Handlers().stop);
}

void MprisPlayerAdaptor::PlayPause() {
    Call(service_->Handlers().playPause);
}

void MprisPlayerAdaptor::Stop() {
    Call(service_->Handlers().stop);
}

void MprisPlayerAdaptor::Play() {
    Call(service_->Handlers().play);
}

// A radio stream has no position to move to.
void MprisPlayerAdaptor::Seek(qlonglong) {}

// Empty like Seek, but present, so that a client's call is accepted and not answered with an
// unknown-method error.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MprisPlayerAdaptor::OpenUri(const QString& uri) {
    service_->RequestOpenUri(uri);
}

} // namespace tunelark::platform
