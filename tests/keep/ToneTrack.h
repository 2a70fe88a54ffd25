#pragma once

#include <QList>
#include <QString>

// Which of the song run's tones (SongServer.h) sound when, in a decoded
// audio file: the test's ear for a kept file's first and last second.
struct ToneSpan {
    int song = -1; // -1: silence or no clear tone
    double start = 0.0;
    double end = 0.0;
};

struct ToneTrack {
    QList<ToneSpan> spans; // in order, without gaps
    double seconds = 0.0;  // the length of the decoded audio
    QString error;         // why the file could not be decoded

    // The spans of `song`, joined.
    double SecondsOf(int song) const;
    // The first span of `song`, or nullptr.
    const ToneSpan* First(int song) const;
};

// Decodes `path` with ffmpeg (mono, 8 kHz) and names the strongest of the
// run's tones in each 20 ms; spans shorter than 60 ms (the blur where one
// tone turns into the next) join their neighbours.
ToneTrack TrackTones(const QString& path);
