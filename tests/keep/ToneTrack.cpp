/*
 * Turns an audio file into a timeline of which song's tone sounds when. TrackTones has ffmpeg
 * decode the file to raw samples, asks ToneOf to name the tone in each window, merges equal
 * neighbours into raw spans, then folds brief ones away. SecondsOf and First only read the
 * finished spans.
 */
#include "ToneTrack.h"

#include "SongServer.h"

#include <QProcess>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int Rate = 8000;
// 160 samples make the frequency step 50 Hz, so each tone (300, 500 ... 1100 Hz) fits whole cycles
// into a window and hardly leaks into the others.
constexpr int Window = Rate / 50; // 20 ms

// The run's tone that is clearly the strongest in the window, or -1.
int ToneOf(const std::int16_t* samples) {
    double energy = 0.0;
    for (int i = 0; i < Window; ++i) {
        energy += double(samples[i]) * samples[i];
    }
    // Mean square below 1e4 is an RMS under 100 of 32767; without this, near-silence could still
    // yield a best tone.
    if (energy / Window < 1e4) {
        return -1; // quiet
    }
    int best = -1;
    double bestPower = 0.0;
    for (int song = 0; song < SongRun::Songs; ++song) {
        // Goertzel: the power of one frequency.
        const double c = 2.0 * std::cos(2.0 * M_PI * SongRun::ToneHz(song) / Rate);
        double s1 = 0.0;
        double s2 = 0.0;
        for (int i = 0; i < Window; ++i) {
            const double s0 = samples[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = song;
        }
    }
    // A pure tone puts about energy * Window / 2 into its bin.
    return bestPower >= 0.3 * energy * Window / 2 ? best : -1;
}

} // namespace

double ToneTrack::SecondsOf(int song) const {
    double total = 0.0;
    for (const ToneSpan& span : spans) {
        if (span.song == song) {
            total += span.end - span.start;
        }
    }
    return total;
}

const ToneSpan* ToneTrack::First(int song) const {
    for (const ToneSpan& span : spans) {
        if (span.song == song) {
            // Points into `spans`, so it is valid only while the track lives and its spans are
            // unchanged.
            return &span;
        }
    }
    return nullptr;
}

ToneTrack TrackTones(const QString& path) {
    ToneTrack track;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                  QString::number(Rate), QStringLiteral("-f"), QStringLiteral("s16le"),
                  QStringLiteral("-")});
    // The wait also fails when ffmpeg could not be started, so that ends up in `error` too.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        track.error = QStringLiteral("ffmpeg could not decode %1: %2")
                          .arg(path, QString::fromLocal8Bit(ffmpeg.readAllStandardError()));
        return track;
    }
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(pcm.size()) / 2);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    track.seconds = double(samples.size()) / Rate;

    QList<ToneSpan> raw;
    // A last partial window is dropped, so the final span may end up to 20 ms before `seconds`.
    for (std::size_t at = 0; at + Window <= samples.size(); at += Window) {
        const int song = ToneOf(samples.data() + at);
        const double start = double(at) / Rate;
        if (raw.isEmpty() || raw.back().song != song) {
            raw.append({song, start, start});
        }
        raw.back().end = start + double(Window) / Rate;
    }
    // Short spans are the turn from one tone to the next: they join the
    // span before them (or the one after, at the start).
    for (const ToneSpan& span : raw) {
        const bool brief = span.end - span.start < 0.06;
        // Comparing songs again rejoins a tone split by a blip: song 0, 40 ms of -1, song 0
        // becomes one span.
        if (!track.spans.isEmpty() && (brief || track.spans.back().song == span.song)) {
            track.spans.back().end = span.end;
        } else {
            track.spans.append(span);
        }
    }
    // The first span is appended however short, having none before it; a lone short span stays.
    if (track.spans.size() > 1 && track.spans.front().end - track.spans.front().start < 0.06) {
        track.spans[1].start = track.spans.front().start;
        track.spans.removeFirst();
    }
    return track;
}
