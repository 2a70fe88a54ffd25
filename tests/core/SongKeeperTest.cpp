// The decisions of Keep: which stretch of the held stream goes into which
// file, driven by title changes, presses and the station's start and stop,
// with stream times in seconds.

#include "core/SongKeeper.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tunelark {

// Failures show the commands, not their bytes.
void PrintTo(const KeepCommand& c, std::ostream* os) {
    // The array is indexed by the numeric value of the kind, so its order must follow the enum's,
    // and a new kind needs a name here or the index runs past the end.
    static const char* const Kinds[] = {"StartWriting", "StopWriting", "Finish", "Discard"};
    *os << Kinds[static_cast<int>(c.kind)] << "#" << c.id << " from " << c.from.count();
    if (c.to) {
        *os << " to " << c.to->count();
    }
    if (c.length) {
        *os << " length " << c.length->count();
    }
    *os << " '" << c.title << "' '" << c.station << "'" << (c.fromSongStart ? " song-start" : "");
}

} // namespace tunelark

namespace {

using tunelark::KeepAnswer;
using tunelark::KeepCommand;
using tunelark::SongKeeper;
using tunelark::StreamTime;
using Kind = KeepCommand::Kind;
using Commands = SongKeeper::Commands;

StreamTime S(double seconds) {
    return StreamTime(seconds);
}

// Builds the command expected when a file is opened. Without an end the file stays open until a
// later Stop; with one, the stretch is already complete. The length stays unset, since only Finish
// fills it in.
KeepCommand Start(std::uint64_t id, double from, std::optional<double> to, std::string title,
                  bool fromSongStart, std::string station = "Lab FM") {
    KeepCommand c;
    c.kind = Kind::StartWriting;
    c.id = id;
    c.from = S(from);
    if (to) {
        c.to = S(*to);
    }
    c.title = std::move(title);
    c.station = std::move(station);
    c.fromSongStart = fromSongStart;
    return c;
}

// Repeats the start, title and station of the Start with the same id, but leaves fromSongStart
// false even where that Start had it true.
KeepCommand Stop(std::uint64_t id, double from, std::optional<double> to, std::string title,
                 std::string station = "Lab FM") {
    KeepCommand c = Start(id, from, to, std::move(title), false, std::move(station));
    c.kind = Kind::StopWriting;
    return c;
}

KeepCommand Finish(std::uint64_t id, double from, std::optional<double> to, std::string title,
                   std::string station = "Lab FM") {
    KeepCommand c = Start(id, from, to, std::move(title), false, std::move(station));
    c.kind = Kind::Finish;
    // The length is known only when the file has an end after its start: 199 to 420 gives 221
    // seconds. With no end it stays unset.
    if (to && *to > from) {
        c.length = S(*to - from);
    }
    return c;
}

// A station at 128 kbit/s (a lead of one second) that played the songs
// "A" from 1 s (the first title after tuning in) and "B" from 200 s; the
// engine holds everything since 0.
class Keeping : public testing::Test {
  protected:
    void SetUp() override {
        EXPECT_TRUE(keeper.OnStationStarted().empty());
        keeper.OnBitRate(128000);
        EXPECT_TRUE(keeper.OnTitle(S(1), "Artist - A").empty());
        EXPECT_TRUE(keeper.OnTitle(S(200), "Artist - B").empty());
    }
    SongKeeper keeper;
};

TEST_F(Keeping, MidSongFromItsStartUntilTheTitleChanges) {
    // The song's title came at 200 and the lead is one second, so the file starts at 199. The
    // press at 300 only decides that the song is kept, not where its file begins.
    const auto pressed = keeper.OnKeep(S(300), S(0), "Lab FM");
    EXPECT_EQ(pressed.answer, KeepAnswer::Keeping);
    EXPECT_EQ(pressed.commands, Commands{Start(1, 199, std::nullopt, "Artist - B", true)});
    EXPECT_TRUE(keeper.Writing());

    EXPECT_TRUE(keeper.OnPlaybackTime(S(400)).empty());
    // The end is the time of the new title itself, with no lead taken off. A file for the next
    // song would start at 419, so neighbouring files overlap by a second.
    EXPECT_EQ(keeper.OnTitle(S(420), "Artist - C"), Commands{Stop(1, 199, 420, "Artist - B")});
    EXPECT_FALSE(keeper.Writing());
    EXPECT_EQ(keeper.OnWritingEnded(1, true), Commands{Finish(1, 199, 420, "Artist - B")});
    // Once only.
    EXPECT_TRUE(keeper.OnWritingEnded(1, true).empty());
}

TEST_F(Keeping, TwiceInOneSongIsOneFile) {
    EXPECT_EQ(keeper.OnKeep(S(300), S(0), "Lab FM").answer, KeepAnswer::Keeping);
    const auto again = keeper.OnKeep(S(310), S(0), "Lab FM");
    EXPECT_EQ(again.answer, KeepAnswer::AlreadyKeeping);
    EXPECT_TRUE(again.commands.empty());
    EXPECT_EQ(keeper.OnTitle(S(420), "Artist - C"), Commands{Stop(1, 199, 420, "Artist - B")});
}

TEST_F(Keeping, TheSameTitleAgainIsNoChange) {
    keeper.OnKeep(S(300), S(0), "Lab FM");
    EXPECT_TRUE(keeper.OnTitle(S(350), "Artist - B").empty());
    EXPECT_TRUE(keeper.Writing());
}

TEST_F(Keeping, ASongThatBeganBeforeTheOldestHeldAudio) {
    // The start would be 199, but the oldest held audio is at 250. The later of the two is used,
    // and since the beginning is lost, the command does not claim a song start.
    const auto pressed = keeper.OnKeep(S(600), S(250), "Lab FM");
    EXPECT_EQ(pressed.commands, Commands{Start(1, 250, std::nullopt, "Artist - B", false)});
}

TEST_F(Keeping, TheFirstSongAfterTuningInBeganBeforeIt) {
    // The fixture's keeper has already seen a second title, so a new one is needed. Its only title
    // came at 1, and the default lead of one second puts the start at 0.
    SongKeeper fresh;
    fresh.OnStationStarted();
    fresh.OnTitle(S(1), "Artist - A");
    const auto pressed = fresh.OnKeep(S(30), S(0), "Lab FM");
    EXPECT_EQ(pressed.commands, Commands{Start(1, 0, std::nullopt, "Artist - A", false)});
}

TEST_F(Keeping, TheFileEndsWhenTheStationStopsOrAnotherStarts) {
    keeper.OnKeep(S(300), S(0), "Lab FM");
    // Stopping the station passes no time, so the last playback time reported, 305, becomes the
    // end of the file.
    keeper.OnPlaybackTime(S(305));
    EXPECT_EQ(keeper.OnStationStopped(), Commands{Stop(1, 199, 305, "Artist - B")});
    EXPECT_EQ(keeper.OnKeep(S(306), S(0), "Lab FM").answer, KeepAnswer::NothingPlaying);

    keeper.OnStationStarted();
    keeper.OnTitle(S(2), "Artist - D");
    EXPECT_EQ(keeper.OnKeep(S(10), S(0), "Lab FM").answer, KeepAnswer::Keeping);
    keeper.OnPlaybackTime(S(12));
    // A new station can start without a stop before it; the file still open is then ended at the
    // last playback time, 12. Ids go on counting across stations, so both unfinished files can be
    // told apart.
    EXPECT_EQ(keeper.OnStationStarted(), Commands{Stop(2, 1, 12, "Artist - D")});
    // Both files are finished as the engine reports them done, in any order.
    EXPECT_EQ(keeper.OnWritingEnded(2, true), Commands{Finish(2, 1, 12, "Artist - D")});
    EXPECT_EQ(keeper.OnWritingEnded(1, true), Commands{Finish(1, 199, 305, "Artist - B")});
    // The new station starts with nothing of the old one.
    keeper.OnTitle(S(3), "Other - E");
    EXPECT_EQ(keeper.OnKeep(S(5), S(0), "Other FM").commands,
              Commands{Start(3, 2, std::nullopt, "Other - E", false, "Other FM")});
}

TEST_F(Keeping, ANewSongCanBeKeptWhileTheLastFileIsStillBeingClosed) {
    keeper.OnKeep(S(300), S(0), "Lab FM");
    keeper.OnTitle(S(420), "Artist - C");
    EXPECT_EQ(keeper.OnKeep(S(430), S(0), "Lab FM").commands,
              Commands{Start(2, 419, std::nullopt, "Artist - C", true)});
    // File 1 ends while file 2 is being written. The report must be matched by id, or it would
    // also end the writing of the newer song.
    EXPECT_EQ(keeper.OnWritingEnded(1, true), Commands{Finish(1, 199, 420, "Artist - B")});
    EXPECT_TRUE(keeper.Writing());
}

TEST_F(Keeping, AFailedWriteIsDiscarded) {
    keeper.OnKeep(S(300), S(0), "Lab FM");
    keeper.OnTitle(S(420), "Artist - C");
    // A discard carries the same stretch and title as the finish would, end included, but no
    // length.
    KeepCommand discard = Finish(1, 199, 420, "Artist - B");
    discard.kind = Kind::Discard;
    discard.length.reset();
    EXPECT_EQ(keeper.OnWritingEnded(1, false), Commands{discard});
}

TEST_F(Keeping, WritingThatEndsOnItsOwnKeepsWhatWasWritten) {
    keeper.OnKeep(S(300), S(0), "Lab FM");
    keeper.OnPlaybackTime(S(330));
    // The engine stopped writing before being told (its stream ended, say):
    // the file holds all it wrote, untrimmed.
    EXPECT_EQ(keeper.OnWritingEnded(1, true), Commands{Finish(1, 199, std::nullopt, "Artist - B")});
    EXPECT_FALSE(keeper.Writing());
    // Another press in the same song goes on from there.
    EXPECT_EQ(keeper.OnKeep(S(340), S(0), "Lab FM").commands,
              Commands{Start(2, 330, std::nullopt, "Artist - B", false)});
}

TEST_F(Keeping, ATitleThatNeverChangesEndsItsFileAfterAnHour) {
    keeper.OnKeep(S(300), S(0), "Lab FM");
    // The hour runs from the start of the file at 199, not from the press at 300: at 3798 nothing
    // happens yet, at 3799 the file is stopped.
    EXPECT_TRUE(keeper.OnPlaybackTime(S(199 + 3599)).empty());
    EXPECT_EQ(keeper.OnPlaybackTime(S(199 + 3600)), Commands{Stop(1, 199, 3799, "Artist - B")});
    EXPECT_FALSE(keeper.Writing());
}

TEST(KeepWithoutTitles, TheAudioHeldUpToEachPress) {
    SongKeeper keeper;
    EXPECT_EQ(keeper.OnKeep(S(5), S(0), "Lab FM").answer, KeepAnswer::NothingPlaying);
    keeper.OnStationStarted();

    // Without a title there is no change to wait for, so the command has its end, the press at
    // 500, from the outset. Nothing is left open: Writing stays false and no Stop follows.
    const auto first = keeper.OnKeep(S(500), S(80), "Talk FM");
    EXPECT_EQ(first.answer, KeepAnswer::Held);
    EXPECT_EQ(first.commands, Commands{Start(1, 80, 500, "", false, "Talk FM")});
    EXPECT_FALSE(keeper.Writing());
    // The next press takes up where the last one stopped...
    EXPECT_EQ(keeper.OnKeep(S(620), S(150), "Talk FM").commands,
              Commands{Start(2, 500, 620, "", false, "Talk FM")});
    // ...and one with nothing new since writes nothing.
    const auto again = keeper.OnKeep(S(620), S(150), "Talk FM");
    EXPECT_EQ(again.answer, KeepAnswer::NothingNew);
    EXPECT_TRUE(again.commands.empty());

    EXPECT_EQ(keeper.OnWritingEnded(2, true), Commands{Finish(2, 500, 620, "", "Talk FM")});
    EXPECT_EQ(keeper.OnWritingEnded(1, true), Commands{Finish(1, 80, 500, "", "Talk FM")});
}

TEST(KeepWithoutTitles, AnEmptyTitleIsAStretchWithoutOne) {
    SongKeeper keeper;
    keeper.OnStationStarted();
    keeper.OnTitle(S(1), "Artist - A");
    keeper.OnKeep(S(10), S(0), "Lab FM");
    // The title goes empty (an advert, say): the song's file ends, and a
    // press writes what was held since.
    EXPECT_EQ(keeper.OnTitle(S(100), ""), Commands{Stop(1, 0, 100, "Artist - A")});
    const auto pressed = keeper.OnKeep(S(130), S(0), "Lab FM");
    EXPECT_EQ(pressed.answer, KeepAnswer::Held);
    // The empty title at 100 gets the lead too, so this stretch starts at 99 although the song's
    // file ended at 100. It runs to the press at 130.
    EXPECT_EQ(pressed.commands, Commands{Start(2, 99, 130, "", false)});
}

TEST(KeepLead, FollowsTheBitRateWithinBounds) {
    // The lead is the time 16000 bytes take to play, kept between 1 and 8 seconds. At 64000 bits a
    // second, 8000 bytes a second, that is 2. Zero and negative rates count as unknown.
    const std::vector<std::pair<std::optional<std::int64_t>, double>> table = {
        {std::nullopt, 1.0}, // unknown: the shortest
        {128000, 1.0},       // 16000 bytes at 16000 bytes a second
        {64000, 2.0},
        {32000, 4.0},
        {320000, 1.0}, // 0.4 s: the shortest
        {8000, 8.0},   // 16 s: the longest
        {0, 1.0},
        {-5, 1.0},
    };
    for (const auto& [bitRate, lead] : table) {
        SongKeeper keeper;
        keeper.OnStationStarted();
        if (bitRate) {
            keeper.OnBitRate(*bitRate);
        }
        EXPECT_DOUBLE_EQ(keeper.Lead().count(), lead) << bitRate.value_or(-1);
        keeper.OnTitle(S(1), "A");
        // A second title at 100 leaves room for the longest lead: 100 - 8 = 92 is still after the
        // oldest held audio at 0. Measured from the first title at 1, longer leads would run into
        // that limit and look alike.
        keeper.OnTitle(S(100), "B");
        const auto pressed = keeper.OnKeep(S(150), S(0), "Lab FM");
        ASSERT_EQ(pressed.commands.size(), 1u);
        EXPECT_DOUBLE_EQ(pressed.commands[0].from.count(), 100 - lead) << bitRate.value_or(-1);
    }
}

TEST(KeepLead, ForgottenWithTheStation) {
    SongKeeper keeper;
    keeper.OnStationStarted();
    keeper.OnBitRate(32000);
    EXPECT_DOUBLE_EQ(keeper.Lead().count(), 4.0);
    // Starting again without a stop is enough to drop the old bit rate: the lead falls from 16000
    // / 4000 = 4 seconds back to the shortest.
    keeper.OnStationStarted();
    EXPECT_DOUBLE_EQ(keeper.Lead().count(), 1.0);
}

TEST(KeepEvents, NothingHappensWithoutAStation) {
    SongKeeper keeper;
    EXPECT_TRUE(keeper.OnTitle(S(1), "A").empty());
    // The time is well past the one-hour limit, so the call would end a file if one were open. The
    // id 7 below was likewise never given out, and its report is ignored.
    EXPECT_TRUE(keeper.OnPlaybackTime(S(5000)).empty());
    EXPECT_TRUE(keeper.OnStationStopped().empty());
    EXPECT_TRUE(keeper.OnWritingEnded(7, true).empty());
    EXPECT_EQ(keeper.OnKeep(S(5), S(0), "Lab FM").answer, KeepAnswer::NothingPlaying);
}

} // namespace
