#pragma once

#include "core/Mpris.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace tunelark::platform {

// The address to play for an address that the desktop asks to open: the
// address parsed strictly and percent-encoded (plain ASCII, which the player
// page takes as it is), when both the address as sent and its encoded form
// pass mpris::IsOpenableUri; nullopt otherwise. The one check of such
// addresses, whoever hands them on.
std::optional<QByteArray> OpenableAddress(const QString& uri);

// What the desktop's media controls ask of the program. Every handler runs
// on the GUI thread; unset ones do nothing.
struct MprisHandlers {
    std::function<void()> raise;
    std::function<void()> quit;
    std::function<void()> play;
    std::function<void()> stop; // Stop and Pause
    std::function<void()> playPause;
    std::function<void()> next;
    std::function<void()> previous;
    // Only called with an address that OpenableAddress gave.
    std::function<void(const QByteArray&)> openUri;
    // Only called with a volume from 0.0 to 1.0.
    std::function<void(double)> setVolume;
};

// The program as a media player on the session bus (MPRIS 2.2): bus name
// org.mpris.MediaPlayer2.tunelark, object /org/mpris/MediaPlayer2. The
// window tells it what plays; it tells the desktop, with a
// PropertiesChanged signal for every change, and hands the desktop's
// requests to the handlers. Whatever comes over the bus is checked here
// before a handler sees it.
class MprisService : public QObject {
    Q_OBJECT

  public:
    static constexpr char ServiceName[] = "org.mpris.MediaPlayer2.tunelark";
    static constexpr char ObjectPath[] = "/org/mpris/MediaPlayer2";

    // Registers on the session bus. Without a session bus (none named in the
    // environment, or it cannot be reached) nothing is registered and
    // nullptr comes back, without a message. The name is asked for without
    // waiting for the answer: BusName() is empty until the bus has given
    // it. When another instance holds the name, this one takes the name
    // with ".instance<pid>" appended.
    static std::unique_ptr<MprisService> Register(MprisHandlers handlers,
                                                  QObject* parent = nullptr);
    ~MprisService() override;

    // What the window tells; each sends PropertiesChanged when it changes
    // something.
    void SetPlaybackStatus(mpris::PlaybackStatus status);
    void SetMetadata(const mpris::Metadata& metadata);
    void SetVolume(double volume);
    void SetCanGo(bool canGo);

    QString BusName() const { return busName_; }

    // For the adaptors.
    const MprisHandlers& Handlers() const { return handlers_; }
    // The status as the bus spells it: "Playing" or "Stopped".
    QString PlaybackStatus() const;
    QVariantMap Metadata() const { return metadata_; }
    double Volume() const { return volume_; }
    bool CanGo() const { return canGo_; }
    void RequestVolume(double volume);
    void RequestOpenUri(const QString& uri);

  private:
    explicit MprisService(MprisHandlers handlers, QObject* parent);
    // Asks for the name of `names` at `index`, the next one when the bus
    // says it is taken.
    void RequestName(QStringList names, int index);
    void Changed(const char* interface, const QString& property, const QVariant& value);
    void Changed(const char* interface, const QVariantMap& properties);

    MprisHandlers handlers_;
    QString busName_;
    mpris::PlaybackStatus status_ = mpris::PlaybackStatus::Stopped;
    QVariantMap metadata_;
    double volume_ = 1.0;
    bool canGo_ = false;
};

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

  public:
    explicit MprisRootAdaptor(MprisService* service);

    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Tunelark"); }
    QString DesktopEntry() const { return QStringLiteral("org.tunelark.Tunelark"); }
    QStringList SupportedUriSchemes() const;
    QStringList SupportedMimeTypes() const;

  public slots:
    void Raise();
    void Quit();

  private:
    MprisService* service_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGo)
    Q_PROPERTY(bool CanGoPrevious READ CanGo)
    Q_PROPERTY(bool CanPlay READ Yes)
    Q_PROPERTY(bool CanPause READ Yes)
    Q_PROPERTY(bool CanSeek READ No)
    Q_PROPERTY(bool CanControl READ Yes)

  public:
    explicit MprisPlayerAdaptor(MprisService* service);

    QString PlaybackStatus() const { return service_->PlaybackStatus(); }
    double Rate() const { return 1.0; }
    void SetRate(double) {}
    QVariantMap Metadata() const { return service_->Metadata(); }
    double Volume() const { return service_->Volume(); }
    void SetVolume(double volume) { service_->RequestVolume(volume); }
    qlonglong Position() const { return 0; }
    bool CanGo() const { return service_->CanGo(); }
    bool Yes() const { return true; }
    bool No() const { return false; }

  public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
    void OpenUri(const QString& uri);

  signals:
    void Seeked(qlonglong position);

  private:
    MprisService* service_;
};

} // namespace tunelark::platform
