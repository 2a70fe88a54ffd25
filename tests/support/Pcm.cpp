/*
 * Lets tests hear the player: the engine writes raw samples to a file, and SoundWatch searches
 * what was added since it was made for a loud stretch. Settings and search must agree on the
 * format, 16-bit stereo, so 4 bytes a frame.
 */
#include "Pcm.h"

#include "core/PlayerPage.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tunelark::test {

StreamSource StreamFor(std::string_view streamAddress) {
    return ReadPlayerPage(PlayerPageAddress(streamAddress));
}

platform::PlayerSettings PcmSettings(const QString& pcmPath) {
    platform::PlayerSettings settings;
    // Without a wave header the file holds nothing but samples, and appending keeps earlier
    // offsets valid when the output is opened again.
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
    // Starts on a whole frame, so from = 10 becomes 8; a tail shorter than a window is not
    // examined.
    for (qsizetype start = from - from % 4; start + Window <= samples.size(); start += Window) {
        int peak = 0;
        for (qsizetype i = start; i + 1 < start + Window; i += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, samples.constData() + i, sizeof sample);
            // Widened to int first, as the magnitude of -32768 does not fit 16 bits.
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        if (peak >= Loud) {
            return true;
        }
    }
    return false;
}

qint64 FileSize(const QString& path) {
    // Zero for a missing file lets a watch begin before the player has created it.
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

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
    // Returns before position_ moves, so these bytes are read again with later ones.
    if (added.size() < Pcm::BytesPerSecond / 10) {
        return false; // wait for a whole window
    }
    // Moves by whole frames: 17643 added bytes advance it by 17640.
    position_ += added.size() - added.size() % 4;
    heard_ = Pcm::HasSound(added);
    return heard_;
}

} // namespace tunelark::test
