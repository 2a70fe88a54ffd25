/*
 * Gives player tests two ways to observe playback: the raw audio written by the engine, and calls
 * over a session bus. PcmSettings sends sound to a growing headerless file, SoundWatch reads what
 * is added to it, and Pcm::HasSound judges the bytes by peak level. SessionBus starts its own
 * daemon, puts the address in an environment, and passes every bus call through Gdbus, which
 * returns text.
 */
#include "PlayerTestSupport.h"

#include "core/PlayerPage.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

tunelark::StreamSource StreamFor(std::string_view streamAddress) {
    return tunelark::ReadPlayerPage(tunelark::PlayerPageAddress(streamAddress));
}

tunelark::platform::PlayerSettings PcmSettings(const QString& pcmPath) {
    tunelark::platform::PlayerSettings settings;
    settings.engineOptions = {
        {"ao", "pcm"},
        {"ao-pcm-file", pcmPath.toUtf8()},
        {"ao-pcm-waveheader", "no"},
        {"ao-pcm-append", "yes"},
        {"audio-format", "s16"},
        {"audio-channels", "stereo"},
        {"audio-samplerate", "44100"},
    };
    return settings;
}

bool Pcm::HasSound(const QByteArray& samples, qsizetype from) {
    constexpr qsizetype Window = BytesPerSecond / 10;
    constexpr int Loud = 2000; // the fixtures' tone peaks at about 16000
    // Starts on a whole four-byte frame, so 10 becomes 8. A window is 17640 bytes, and a shorter
    // tail is not examined: of 20000 bytes from 0, the last 2360 are left out.
    for (qsizetype start = from - from % 4; start + Window <= samples.size(); start += Window) {
        int peak = 0;
        for (qsizetype i = start; i + 1 < start + Window; i += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, samples.constData() + i, sizeof sample);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        if (peak >= Loud) {
            return true;
        }
    }
    return false;
}

qint64 FileSize(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Reads path_ after the move into it, so path_ must stay declared before position_.
SoundWatch::SoundWatch(QString path) : path_(std::move(path)), position_(FileSize(path_)) {}

bool SoundWatch::Heard() {
    if (heard_) {
        return true;
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(position_)) {
        return false;
    }
    const QByteArray added = file.readAll();
    // The position stays put here, so the next call reads these bytes again along with newer ones.
    if (added.size() < Pcm::BytesPerSecond / 10) {
        return false; // wait for a whole window
    }
    // Moves on by whole frames only: 17642 added bytes advance it by 17640, and the split frame is
    // read again.
    position_ += added.size() - added.size() % 4;
    heard_ = Pcm::HasSound(added);
    return heard_;
}

SessionBus::SessionBus() {
    // With --nofork the daemon stays this object's child, so the destructor's kill reaches it.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (daemon_.waitForStarted(5000)) {
        // The address is its first line; it stays empty when none comes.
        (void)QTest::qWaitFor(
            [&] {
                // The address may arrive in pieces, so they are joined until a newline comes or
                // the daemon exits.
                daemon_.waitForReadyRead(100);
                address_ += QString::fromLocal8Bit(daemon_.readAllStandardOutput());
                return address_.contains('\n') || daemon_.state() == QProcess::NotRunning;
            },
            5000);
    }
    address_ = address_.trimmed();
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
}

SessionBus::~SessionBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

// Blocks without running the caller's event loop, so an object served from the same thread could
// not answer. A failed start or a timeout gives an empty string.
QString SessionBus::Gdbus(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QStringLiteral("gdbus"), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString SessionBus::Call(const QString& method, const QStringList& arguments) const {
    return Gdbus(
        QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QLatin1String(Name), QStringLiteral("--object-path"),
                    QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"), method} +
        arguments);
}

// The reply keeps gdbus's tuple notation, such as (<'Playing'>,).
QString SessionBus::Get(const QString& interface, const QString& property) const {
    return Call(QStringLiteral("org.freedesktop.DBus.Properties.Get"), {interface, property});
}

QString SessionBus::GetPlayer(const QString& property) const {
    return Get(QStringLiteral("org.mpris.MediaPlayer2.Player"), property);
}

QString SessionBus::Player(const char* method) const {
    return Call(QStringLiteral("org.mpris.MediaPlayer2.Player.") + QLatin1String(method));
}

// Asks the bus daemon, not the player; a failed call gives empty text and so counts as false.
bool SessionBus::PlayerRegistered() const {
    return Gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                  QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                  QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QLatin1String(Name)}) ==
           QStringLiteral("(true,)");
}
