#pragma once

#include "platform/player/PlayerEngine.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string_view>

// Helpers shared by the player suites.

// The stream the window's player holds for a stream address: read from the
// player page the window builds for it.
tunelark::StreamSource StreamFor(std::string_view streamAddress);

// Engine options that send decoded audio to a raw file instead of a sound
// device: 16-bit stereo at 44.1 kHz, appended across loads.
tunelark::platform::PlayerSettings PcmSettings(const QString& pcmPath);

// A raw 16-bit stereo recording (the engine's PCM file or a sound-server
// monitor capture).
struct Pcm {
    static constexpr int BytesPerSecond = 44100 * 4;
    // Whether some tenth of a second of the bytes from `from` on is not silent.
    static bool HasSound(const QByteArray& samples, qsizetype from = 0);
};

// Size of a file, 0 when it does not exist.
qint64 FileSize(const QString& path);

// Listens to a growing raw PCM file from its current end on.
class SoundWatch {
  public:
    explicit SoundWatch(QString path);
    // Reads what was added since the last call; true once some tenth of a
    // second of it was not silent.
    bool Heard();

  private:
    QString path_;
    qint64 position_;
    bool heard_ = false;
};

// A session bus of the test's own (dbus-daemon), ended with the object, and
// gdbus calls on it to the program's media-player object.
class SessionBus {
  public:
    static constexpr char Name[] = "org.mpris.MediaPlayer2.tunelark";

    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool Ready() const { return !address_.isEmpty(); }
    QString Address() const { return address_; }
    // The system's environment with this bus as the session bus.
    const QProcessEnvironment& Environment() const { return environment_; }

    // gdbus on this bus; its standard output, empty when it failed.
    QString Gdbus(const QStringList& arguments) const;
    // Calls a method of the player's object.
    QString Call(const QString& method, const QStringList& arguments = {}) const;
    QString Get(const QString& interface, const QString& property) const;
    QString GetPlayer(const QString& property) const;
    QString Player(const char* method) const;
    // Whether the player's name has an owner on this bus.
    bool PlayerRegistered() const;

  private:
    QProcess daemon_;
    QString address_;
    QProcessEnvironment environment_;
};
