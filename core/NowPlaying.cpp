/*
 * Remembers what plays and turns each player event into a Step that tells the caller what to show,
 * close or keep. Started and TitleChanged store the new text first and then let Announce build the
 * notification from it. The shown_ flag carries over between calls, so that a later event knows
 * whether there is a notification to take away. Titles that arrive before Started or after Stopped
 * are ignored.
 */
#include "core/NowPlaying.h"

#include "core/Mpris.h"

namespace tunelark {

NowPlaying::Step NowPlaying::Started(std::string_view station,
                                     const AnnounceConditions& conditions) {
    playing_ = true;
    station_ = mpris::BoundedText(station);
    // Cleared before Announce, which would otherwise use the last station's title as the summary.
    title_.clear();
    return Announce(conditions);
}

NowPlaying::Step NowPlaying::TitleChanged(std::string_view title,
                                          const AnnounceConditions& conditions) {
    if (!playing_) {
        return {};
    }
    std::string bounded = mpris::BoundedText(title);
    // title_ holds bounded text, so the comparison needs the bounded form too; titles that differ
    // only past the limit count as the same.
    if (bounded == title_) {
        return {};
    }
    title_ = std::move(bounded);
    if (title_.empty()) {
        return {};
    }
    Step step = Announce(conditions);
    // Independent of the notification switch and the window: a title is kept even when Announce
    // shows nothing.
    if (conditions.history) {
        step.keep = title_;
    }
    return step;
}

NowPlaying::Step NowPlaying::Stopped() {
    Step step;
    step.close = shown_;
    shown_ = false;
    playing_ = false;
    station_.clear();
    title_.clear();
    return step;
}

NowPlaying::Step NowPlaying::Announce(const AnnounceConditions& conditions) {
    Step step;
    const std::string& summary = title_.empty() ? station_ : title_;
    if (!conditions.notifications || conditions.windowActive || summary.empty()) {
        // What is on screen tells of what played before.
        step.close = shown_;
        shown_ = false;
        return step;
    }
    // The stored texts may be up to MaxTextLength bytes, so they are cut again to the shorter
    // notification limit.
    step.show = NotificationText{mpris::BoundedText(summary, MaxNotificationText),
                                 mpris::BoundedText(station_, MaxNotificationText)};
    shown_ = true;
    return step;
}

std::string NowPlaying::CopyText() const {
    if (!playing_) {
        return {};
    }
    return title_.empty() ? station_ : title_;
}

} // namespace tunelark
