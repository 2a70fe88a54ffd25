#pragma once

// The player's audio as raw samples: an engine that writes to a file
// instead of a sound device, and listening to what it wrote (or to a sound
// server's recording).

#include "platform/player/PlayerEngine.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace tunelark::test {

// The stream the window's player holds for a stream address: read from the
// player page the window builds for it.
StreamSource StreamFor(std::string_view streamAddress);

// Engine options that send decoded audio to a raw file instead of a sound
// device: 16-bit stereo at 44.1 kHz, appended across loads.
platform::PlayerSettings PcmSettings(const QString& pcmPath);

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

} // namespace tunelark::test
