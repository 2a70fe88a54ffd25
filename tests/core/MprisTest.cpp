/*
 * Exercises the functions that turn player state, stream text and outside requests into values for
 * the desktop's MPRIS media controls. The tests for status, splitting and text cover the pieces,
 * and those for MakeMetadata show them joined into one track description. The rest feed in
 * addresses, list steps and volumes from outside the usual range and check what is refused,
 * wrapped or clamped. No object is carried from one test to the next.
 */
#include "core/Mpris.h"

#include "core/Codepage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

namespace tunelark::mpris {
namespace {

// Opening and Waiting count as stopped too, so a station that has yet to deliver sound is not
// shown as playing.
TEST(MprisStatus, OnlyFlowingAudioCountsAsPlaying) {
    EXPECT_EQ(PlaybackStatusOf(PlayerState::Playing), PlaybackStatus::Playing);
    for (const PlayerState state :
         {PlayerState::Idle, PlayerState::Opening, PlayerState::Waiting}) {
        EXPECT_EQ(PlaybackStatusOf(state), PlaybackStatus::Stopped) << ToString(state);
    }
}

struct SplitCase {
    const char* name;
    const char* text;
    const char* artist; // nullptr: no split
    const char* title;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}
class MprisSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(MprisSplit, FindsArtistAndTitle) {
    const SplitCase& c = GetParam();
    const auto split = SplitArtistTitle(c.text);
    // Without an artist the case expects no split at all, and title is not looked at.
    if (c.artist == nullptr) {
        EXPECT_FALSE(split.has_value());
        return;
    }
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->artist, c.artist);
    EXPECT_EQ(split->title, c.title);
}

// The separator is a dash with a space on both sides, so the hyphen in "Jay-Z" is passed over. In
// "Artist -  " only a space is left after it, which counts as an empty title.
INSTANTIATE_TEST_SUITE_P(
    Cases, MprisSplit,
    testing::Values(SplitCase{"plain", "Nina Simone - Feeling Good", "Nina Simone", "Feeling Good"},
                    SplitCase{"first dash wins", "A - B - C", "A", "B - C"},
                    SplitCase{"hyphen in a name", "Jay-Z - 99 Problems", "Jay-Z", "99 Problems"},
                    SplitCase{"no separator", "Station jingle", nullptr, nullptr},
                    SplitCase{"empty artist", " - Title", nullptr, nullptr},
                    SplitCase{"empty title", "Artist -  ", nullptr, nullptr},
                    SplitCase{"dash without spaces", "Artist-Title", nullptr, nullptr}),
    [](const testing::TestParamInfo<SplitCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.name)) {
            // GoogleTest accepts only letters, digits and underscores in these names, and they
            // must stay distinct after the change. The cast is needed because isalnum is undefined
            // for negative char values.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(MprisText, DropsControlsAndCutsOnCharacterBoundaries) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\x01c"
    // would be read as one character.
    EXPECT_EQ(BoundedText("a\nb\x01"
                          "c\x7f"),
              "abc");
    // "é" is two bytes: a limit inside it drops the whole character.
    EXPECT_EQ(BoundedText("ab\xc3\xa9", 3), "ab");
    EXPECT_EQ(BoundedText("ab\xc3\xa9", 4), "ab\xc3\xa9");
    EXPECT_EQ(BoundedText(std::string(5000, 'x')).size(), MaxTextLength);
    // The C1 controls too (found by fuzzing): CSI (U+009B) in UTF-8, and
    // OSC (U+009D), which a Windows-1252 title decodes its byte 0x9D to.
    EXPECT_EQ(BoundedText("a\xc2\x9b"
                          "2Jb\xc2\xa0"),
              "a2Jb\xc2\xa0");
    EXPECT_EQ(BoundedText(tunelark::ServerTextToUtf8("Caf\xe9\x9d - x")), "Caf\xc3\xa9 - x");
    // Nor may a dropped control join the two bytes of one.
    EXPECT_EQ(BoundedText("a\xc2\x01\x9b"
                          "b"),
              "ab");
}

TEST(MprisMetadata, TitleComesFromTheStreamThenTheStationThenTheAddress) {
    const Metadata split = MakeMetadata(true, 3, "http://h/s", "Radio X", "Band - Song");
    EXPECT_EQ(split.trackId, "/org/tunelark/Tunelark/station/3");
    EXPECT_EQ(split.url, "http://h/s");
    EXPECT_EQ(split.artist, "Band");
    EXPECT_EQ(split.title, "Song");

    const Metadata plain = MakeMetadata(true, 3, "http://h/s", "Radio X", "News");
    EXPECT_EQ(plain.title, "News");
    EXPECT_EQ(plain.artist, "");

    EXPECT_EQ(MakeMetadata(true, 0, "http://h/s", "Radio X", "").title, "Radio X");

    // Index -1 means the stream is not from the station list, so the track id ends in "address".
    // With neither title nor station name, the address itself serves as the title.
    const Metadata opened = MakeMetadata(true, -1, "http://h/s", "", "");
    EXPECT_EQ(opened.title, "http://h/s");
    EXPECT_EQ(opened.trackId, "/org/tunelark/Tunelark/address");
}

TEST(MprisMetadata, StoppedHasNoTrack) {
    // Same station and title as in the split case above; the first argument alone must blank every
    // field.
    const Metadata stopped = MakeMetadata(false, 3, "http://h/s", "Radio X", "Band - Song");
    EXPECT_EQ(stopped.trackId, NoTrack);
    EXPECT_EQ(stopped.url, "");
    EXPECT_EQ(stopped.title, "");
    EXPECT_EQ(stopped.artist, "");
}

TEST(MprisUri, OnlyWebStreamsMayBeOpened) {
    struct Case {
        const char* uri;
        bool openable;
    };
    // The scheme is matched without regard to case, a host must follow it, and a space or line
    // break anywhere refuses the address.
    const Case cases[] = {
        {"http://127.0.0.1:8000/stream", true},
        {"HTTPS://radio.example/live.mp3", true},
        {"file:///etc/passwd", false},
        {"/home/user/music.mp3", false},
        {"av://lavfi:sine", false},
        {"http://", false},
        {"http://host/a b", false},
        {"http://host/a\nHost: evil", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOpenableUri(c.uri), c.openable) << c.uri;
    }
    // Well formed apart from being 12 characters over the limit, so only its length can refuse it.
    const std::string longUri = "http://host/" + std::string(MaxUriLength, 'a');
    EXPECT_FALSE(IsOpenableUri(longUri));
}

TEST(MprisNext, WrapsAtBothEnds) {
    struct Case {
        int current, step, count, expected;
    };
    // An index outside the list starts afresh: from -1 or 7, a step forward gives 0, and from -1 a
    // step back gives the last entry, 2 of 3. Plain modulo arithmetic would give 1 for -1 - 1 and
    // 2 for 7 + 1. An empty list gives -1.
    const Case cases[] = {
        {0, 1, 3, 1},   {2, 1, 3, 0}, {0, -1, 3, 2}, {1, -1, 3, 0}, {-1, 1, 3, 0},
        {-1, -1, 3, 2}, {7, 1, 3, 0}, {0, 1, 1, 0},  {0, -1, 1, 0}, {-1, 1, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrapIndex(c.current, c.step, c.count), c.expected)
            << c.current << " step " << c.step << " of " << c.count;
    }
}

TEST(MprisVolume, ClampsAndRefusesNotANumber) {
    EXPECT_EQ(ClampVolume(0.5), 0.5);
    EXPECT_EQ(ClampVolume(-0.2), 0.0);
    EXPECT_EQ(ClampVolume(7.0), 1.0);
    EXPECT_EQ(ClampVolume(INFINITY), 1.0);
    // NaN compares false with both bounds and could slip through a plain clamp, so it yields no
    // value, while infinity is simply cut to 1.
    EXPECT_FALSE(ClampVolume(NAN).has_value());
}

} // namespace
} // namespace tunelark::mpris
