#pragma once

// Where a song lies in the song station's stream, and how exactly a kept file
// can hold it: what the keep suites measure a kept file against.

#include "SongServer.h"

#include <gtest/gtest.h>

#include <algorithm>

// Whether the song fixtures could be made (they need ffmpeg); says why not.
inline testing::AssertionResult SongFixturesReady() {
    if (Songs().error.isEmpty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no song fixtures: " << Songs().error.toStdString();
}

// The station's metadata interval in the keep suites, in bytes.
inline constexpr int SongMetaInt = 16000;

// One metadata interval of the stream in seconds: how late a title may come,
// and so how long before its title a song is taken to begin (at least 1 s).
// The Vorbis encoder spends far fewer bits on a tone than asked: its
// interval is about 5 s.
inline double Interval(SongFormat format) {
    const SongStream& stream = Songs().Stream(format);
    return SongMetaInt / (stream.body.size() / (SongRun::Songs * SongRun::SongSeconds));
}
inline double Lead(SongFormat format) {
    return std::max(1.0, Interval(format));
}
// How much of the stream the station sends at once when a listener connects,
// in seconds. A server's burst is a number of bytes (Icecast's is 64 KiB),
// which at the Vorbis fixture's low bit rate is many seconds; and an Ogg
// page holds about a second of it, so a one-second burst leaves the player
// nothing ahead of what it plays, and a busy machine makes it run dry. At
// that edge the engine passes over a title whose place it has already
// played when the title comes in.
inline double Burst(SongFormat format) {
    return format == SongFormat::Vorbis ? 3.0 : 1.0;
}
// How finely a cut falls: Ogg's titles come up to a page early and its cuts
// are to a page; elsewhere a frame at each end and the tone tracker's steps.
inline double Grain(SongFormat format) {
    return format == SongFormat::Vorbis ? 1.1 : 0.15;
}

// How much of a song a file cut at its title may miss: the title's place is
// known to about one metadata interval (the station puts it in the first
// block after the song began, and the test or the player sees it a moment
// later). The file never holds more of the song than there is.
inline void ExpectWholeSong(double seconds, SongFormat format) {
    EXPECT_GE(seconds, SongRun::SongSeconds - Interval(format));
    EXPECT_LE(seconds, SongRun::SongSeconds + Grain(format));
}

// The extension a stream of `format` is kept with.
inline const char* KeptExtension(SongFormat format) {
    switch (format) {
    case SongFormat::Aac:
        return "aac";
    case SongFormat::Vorbis:
        return "ogg";
    case SongFormat::Mp3:
        break;
    }
    return "mp3";
}
