// What the desktop is told of what plays: notifications, the history, and
// the text Ctrl+C copies, through whole listening sessions.
#include "core/NowPlaying.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tunelark {

void PrintTo(const NotificationText& text, std::ostream* os) {
    *os << "\"" << text.summary << "\" / \"" << text.body << "\"";
}

namespace {

const AnnounceConditions Away{true, true, false};
const AnnounceConditions Looking{true, true, true};
const AnnounceConditions Off{false, true, false};
const AnnounceConditions NoHistory{true, false, false};

// One event of a session and what the desktop should get from it.
struct Event {
    enum Kind { Start, Title, Stop } kind;
    std::string text;
    AnnounceConditions conditions;
    std::optional<NotificationText> show;
    bool close = false;
    std::optional<std::string> keep;
    std::string copy; // Ctrl+C afterwards
};

void Play(const char* story, const std::vector<Event>& events) {
    NowPlaying now;
    int i = 0;
    for (const Event& e : events) {
        const NowPlaying::Step step = e.kind == Event::Start ? now.Started(e.text, e.conditions)
                                      : e.kind == Event::Title
                                          ? now.TitleChanged(e.text, e.conditions)
                                          : now.Stopped();
        EXPECT_EQ(step.show, e.show) << story << ", event " << i;
        EXPECT_EQ(step.close, e.close) << story << ", event " << i;
        EXPECT_EQ(step.keep, e.keep) << story << ", event " << i;
        EXPECT_EQ(now.CopyText(), e.copy) << story << ", event " << i;
        ++i;
    }
}

NotificationText Shown(std::string summary, std::string body) {
    return {std::move(summary), std::move(body)};
}

TEST(NowPlaying, AnnouncesEachStartAndEachNewTitleOnce) {
    Play(
        "a station with titles",
        {
            {Event::Start, "Radio", Away, Shown("Radio", "Radio"), false, {}, "Radio"},
            {Event::Title, "A - One", Away, Shown("A - One", "Radio"), false, "A - One", "A - One"},
            {Event::Title, "A - One", Away, {}, false, {}, "A - One"},
            {Event::Title, "B - Two", Away, Shown("B - Two", "Radio"), false, "B - Two", "B - Two"},
            {Event::Title, "A - One", Away, Shown("A - One", "Radio"), false, "A - One", "A - One"},
            {Event::Stop, "", {}, {}, true, {}, ""},
            {Event::Title, "late title", Away, {}, false, {}, ""},
        });
    Play("another station takes over",
         {
             {Event::Start, "Radio", Away, Shown("Radio", "Radio"), false, {}, "Radio"},
             {Event::Title, "Song", Away, Shown("Song", "Radio"), false, "Song", "Song"},
             {Event::Start, "Jazz", Away, Shown("Jazz", "Jazz"), false, {}, "Jazz"},
             // The same title on the new station is news: another station.
             {Event::Title, "Song", Away, Shown("Song", "Jazz"), false, "Song", "Song"},
         });
    Play("a stream that drops its title",
         {
             {Event::Start, "Radio", Away, Shown("Radio", "Radio"), false, {}, "Radio"},
             {Event::Title, "Song", Away, Shown("Song", "Radio"), false, "Song", "Song"},
             {Event::Title, "", Away, {}, false, {}, "Radio"},
             {Event::Title, "Song", Away, Shown("Song", "Radio"), false, "Song", "Song"},
         });
}

TEST(NowPlaying, NoneWhileTheWindowIsActiveOrWhenTurnedOffButTheHistoryGoesOn) {
    Play("the listener looks at the window",
         {
             {Event::Start, "Radio", Looking, {}, false, {}, "Radio"},
             {Event::Title, "One", Looking, {}, false, "One", "One"},
             // Away again: the next new title shows, not the one missed.
             {Event::Title, "One", Away, {}, false, {}, "One"},
             {Event::Title, "Two", Away, Shown("Two", "Radio"), false, "Two", "Two"},
             // What is on screen is taken away once it no longer tells the
             // truth and nothing replaces it.
             {Event::Title, "Three", Looking, {}, true, "Three", "Three"},
             {Event::Title, "Four", Looking, {}, false, "Four", "Four"},
             {Event::Stop, "", {}, {}, false, {}, ""},
         });
    Play("notifications turned off", {
                                         {Event::Start, "Radio", Off, {}, false, {}, "Radio"},
                                         {Event::Title, "One", Off, {}, false, "One", "One"},
                                         {Event::Stop, "", {}, {}, false, {}, ""},
                                     });
    Play("history turned off",
         {
             {Event::Start, "Radio", NoHistory, Shown("Radio", "Radio"), false, {}, "Radio"},
             {Event::Title, "One", NoHistory, Shown("One", "Radio"), false, {}, "One"},
         });
}

TEST(NowPlaying, TextsAreBoundedAndClean) {
    NowPlaying now;
    const std::string longName(2000, 'n');
    const NowPlaying::Step start = now.Started("Ra\x01"
                                               "dio\x1B[2J",
                                               Away);
    ASSERT_TRUE(start.show);
    EXPECT_EQ(start.show->summary, "Radio[2J");
    // A title of 300 three-byte characters: cut on a character, control
    // characters gone, the history and the copy keep the longer bound.
    std::string title = "\t";
    for (int i = 0; i < 300; ++i) {
        title += "\xE5\x8F\xB0";
    }
    const NowPlaying::Step step = now.TitleChanged(title + "\n", Away);
    ASSERT_TRUE(step.show);
    EXPECT_EQ(step.show->summary, title.substr(1, 255));
    EXPECT_EQ(step.keep, title.substr(1));
    EXPECT_EQ(now.CopyText(), title.substr(1));
    // The same title with other control characters is the same title.
    EXPECT_FALSE(now.TitleChanged(title, Away).show);
    EXPECT_EQ(now.Started(longName, Away).show->body, longName.substr(0, MaxNotificationText));
    // A station without a name and without a title has nothing to tell.
    EXPECT_FALSE(now.Started("", Away).show);
}

} // namespace
} // namespace tunelark
