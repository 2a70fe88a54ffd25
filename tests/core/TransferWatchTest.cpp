// The download's bounds on a fake clock: silence, the whole time, and the
// least rate after the headers, each story told in milliseconds.
#include "core/TransferWatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace tunelark {
namespace {

using namespace std::chrono_literals;
using Time = TransferWatch::Time;

// idle 30 s, total 120 s, at least 1024 bytes in every 30 s after the headers
const TransferLimits Limits{};

struct Event {
    enum Kind { Line, HeadersEnd, Body } kind;
    Time at;
    std::size_t bytes = 0;
};

struct WatchCase {
    const char* name;
    std::vector<Event> events;
    Time checkAt;
    TransferVerdict verdict;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class Watch : public testing::TestWithParam<WatchCase> {};

TEST_P(Watch, VerdictAfterTheEvents) {
    const WatchCase& c = GetParam();
    TransferWatch watch(Limits, 0ms);
    for (const Event& e : c.events) {
        ASSERT_EQ(watch.Check(e.at), TransferVerdict::Running)
            << "before the event at " << e.at.count();
        switch (e.kind) {
        case Event::Line:
            watch.Activity(e.at);
            break;
        case Event::HeadersEnd:
            watch.HeadersEnded(e.at);
            break;
        case Event::Body:
            watch.Body(e.at, e.bytes);
            break;
        }
    }
    EXPECT_EQ(watch.Check(c.checkAt), c.verdict);
    // The deadline is exact: running just before it, decided at it.
    if (c.verdict != TransferVerdict::Running) {
        EXPECT_LE(watch.Deadline(), c.checkAt);
        EXPECT_EQ(watch.Check(watch.Deadline() - 1ms), TransferVerdict::Running);
    } else {
        EXPECT_GT(watch.Deadline(), c.checkAt);
    }
}

// One body byte every 10 s: never 30 s of silence, far below the rate.
std::vector<Event> Trickle(int bytes) {
    std::vector<Event> events{{Event::HeadersEnd, 100ms}};
    for (int i = 1; i <= bytes; ++i) {
        events.push_back({Event::Body, 100ms + i * 10s, 1});
    }
    return events;
}

// 2 KiB every 20 s: above the rate, for as long as it is asked to go on.
std::vector<Event> Steady(Time until) {
    std::vector<Event> events{{Event::HeadersEnd, 0ms}};
    for (Time t = 20s; t <= until; t += 20s) {
        events.push_back({Event::Body, t, 2048});
    }
    return events;
}

std::vector<Event> SmallPieces() {
    return {{Event::HeadersEnd, 0ms},
            {Event::Body, 5s, 400},
            {Event::Body, 15s, 400},
            {Event::Body, 25s, 400},
            {Event::Body, 34s, 400}};
}

INSTANTIATE_TEST_SUITE_P(
    Stories, Watch,
    testing::Values(
        WatchCase{"silent_from_the_start", {}, 30s, TransferVerdict::Idle},
        WatchCase{"silent_just_short_of_the_idle_time", {}, 29999ms, TransferVerdict::Running},
        WatchCase{"header_lines_keep_it_alive_until_the_total",
                  {{Event::Line, 25s}, {Event::Line, 50s}, {Event::Line, 75s}, {Event::Line, 100s}},
                  120s,
                  TransferVerdict::TooLong},
        WatchCase{"trickle_fails_thirty_seconds_after_the_headers", Trickle(2), 30100ms,
                  TransferVerdict::TooSlow},
        WatchCase{"empty_body_window_after_the_headers",
                  {{Event::HeadersEnd, 5s}},
                  34999ms,
                  TransferVerdict::Running},
        WatchCase{"steady_above_the_rate", Steady(100s), 110s, TransferVerdict::Running},
        WatchCase{"steady_but_too_long", Steady(110s), 120s, TransferVerdict::TooLong},
        // 1 KiB at once, then nothing but single bytes: the window that
        // holds the last 1024 bytes starts with the big piece.
        WatchCase{"burst_then_trickle",
                  {{Event::HeadersEnd, 0ms},
                   {Event::Body, 1s, 1024},
                   {Event::Body, 11s, 1},
                   {Event::Body, 21s, 1}},
                  31s,
                  TransferVerdict::TooSlow},
        // 400 bytes every ~10 s: each 30 s holds 1200; the window that holds
        // the last 1024 bytes starts at the third piece from the end.
        WatchCase{"small_pieces_count_together", SmallPieces(), 44999ms, TransferVerdict::Running},
        WatchCase{"small_pieces_then_too_few", SmallPieces(), 45s, TransferVerdict::TooSlow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferWatch, ManyTinyArrivalsKeepTheRateExact) {
    TransferWatch watch(Limits, 0ms);
    watch.HeadersEnded(0ms);
    // A million one-byte pieces, a hundred each millisecond: the last 1024
    // bytes began to arrive at 9989 ms.
    for (int i = 0; i < 1000000; ++i) {
        watch.Body(Time{i / 100}, 1);
    }
    EXPECT_EQ(watch.Deadline(), 9989ms + 30s);
    EXPECT_EQ(watch.Check(39988ms), TransferVerdict::Running);
    EXPECT_EQ(watch.Check(39989ms), TransferVerdict::TooSlow);
}

TEST(TransferWatch, NoLeastRateWhenItIsZero) {
    TransferLimits limits;
    limits.minBytes = 0;
    TransferWatch watch(limits, 0ms);
    watch.HeadersEnded(0ms);
    watch.Body(20s, 1);
    watch.Body(45s, 1);
    EXPECT_EQ(watch.Check(70s), TransferVerdict::Running);
}

} // namespace
} // namespace tunelark
