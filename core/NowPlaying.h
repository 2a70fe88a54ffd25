#pragma once

// What plays, as the desktop hears of it: which station and title a
// notification announces, which titles go to the history, and the text that
// Ctrl+C copies. The window tells it of each station start, each title the
// stream sends and each stop; it answers with what to do.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark {

// The longest summary and body of a notification, in bytes (servers show
// a line or two of them).
inline constexpr std::size_t MaxNotificationText = 256;

// A desktop notification's texts, plain UTF-8 without control characters.
struct NotificationText {
    std::string summary;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// What the listener wants and where the window is, at the moment of an event.
struct AnnounceConditions {
    bool notifications = true; // the settings' switch
    bool history = true;       // the settings' switch
    bool windowActive = false; // the listener is looking at the window
};

class NowPlaying {
  public:
    struct Step {
        // Show this notification, in place of the last one.
        std::optional<NotificationText> show;
        // Take the last notification away: it no longer says what plays.
        bool close = false;
        // A title heard, for the history (bounded, without control characters).
        std::optional<std::string> keep;
    };

    // A station starts: its title is not known yet. Announced with its
    // name as the summary and the body.
    Step Started(std::string_view station, const AnnounceConditions& conditions);
    // The stream's title, as the player reports it (UTF-8). A title that
    // differs from the last one is announced and kept; the same title again
    // is nothing new. An empty title (the stream dropped it) takes the title
    // away: nothing is announced or kept, and the next title is new.
    Step TitleChanged(std::string_view title, const AnnounceConditions& conditions);
    // The station stops (Stop, another station, the end of the stream).
    Step Stopped();

    bool Playing() const { return playing_; }
    const std::string& Station() const { return station_; }
    const std::string& Title() const { return title_; }
    // What Ctrl+C copies: the title, else the station's name; empty when
    // nothing plays.
    std::string CopyText() const;

  private:
    Step Announce(const AnnounceConditions& conditions);

    bool playing_ = false;
    bool shown_ = false; // a notification of ours may be on screen
    std::string station_;
    std::string title_;
};

} // namespace tunelark
