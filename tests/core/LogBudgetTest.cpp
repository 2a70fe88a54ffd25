// A log line that a page can repeat without end stays at a few a second.
#include "core/LogBudget.h"

#include <gtest/gtest.h>

namespace tunelark {
namespace {

using namespace std::chrono_literals;

TEST(LogBudget, AFloodIsLoggedAFewTimesEachPeriodWithTheCountOfTheRest) {
    LogBudget budget(3, 1000ms);
    std::size_t logged = 0;
    std::size_t reportedSuppressed = 0;
    // A thousand events each millisecond for 5 s.
    for (int ms = 0; ms < 5000; ++ms) {
        for (int i = 0; i < 1000; ++i) {
            const LogBudget::Decision d = budget.Take(LogBudget::Time{ms});
            logged += d.log ? 1 : 0;
            reportedSuppressed += d.suppressedBefore;
        }
    }
    EXPECT_EQ(logged, 15u);
    // Every event is either logged or counted in a later line, but for those
    // after the last logged one.
    EXPECT_EQ(reportedSuppressed, 5000u * 1000u - 15u - (1000u * 1000u - 3u));
}

TEST(LogBudget, SparseEventsAreAllLoggedWithNothingSuppressed) {
    LogBudget budget(3, 1000ms);
    for (int s = 0; s < 10; ++s) {
        const LogBudget::Decision d = budget.Take(LogBudget::Time{s * 400});
        EXPECT_TRUE(d.log) << s;
        EXPECT_EQ(d.suppressedBefore, 0u);
    }
}

TEST(LogBudget, TheNextPeriodsFirstLineCarriesTheCount) {
    LogBudget budget(2, 1000ms);
    EXPECT_TRUE(budget.Take(0ms).log);
    EXPECT_TRUE(budget.Take(10ms).log);
    EXPECT_FALSE(budget.Take(20ms).log);
    EXPECT_FALSE(budget.Take(999ms).log);
    const LogBudget::Decision next = budget.Take(1000ms);
    EXPECT_TRUE(next.log);
    EXPECT_EQ(next.suppressedBefore, 2u);
}

} // namespace
} // namespace tunelark
