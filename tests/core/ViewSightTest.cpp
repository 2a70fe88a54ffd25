#include "core/ViewSight.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using tunelark::Box;
using tunelark::InSight;
using tunelark::Intersect;
using tunelark::ViewPlace;

// The window as it is laid out: 491 wide, 282 high at its start-up height
// ("No") and 466 at full height ("Yes"); its client area is inset by a
// 1-pixel border, and the page view lies at 8,304 in the client area.
constexpr Box PageView{9, 305, 473, 153};
constexpr Box StartupWindow{0, 0, 491, 282};
constexpr Box StartupClient{1, 1, 489, 280};
constexpr Box FullWindow{0, 0, 491, 466};
constexpr Box FullClient{1, 1, 489, 464};

ViewPlace Shown(Box window, Box client) {
    return ViewPlace{true, true, true, PageView, {client, window}};
}

TEST(ViewSight, WhereThePageViewCanBeSeen) {
    struct Case {
        const char* what;
        ViewPlace place;
        bool inSight;
    };
    ViewPlace tray = Shown(FullWindow, FullClient);
    tray.windowShown = false;
    ViewPlace minimised = Shown(FullWindow, FullClient);
    minimised.windowExposed = false;
    ViewPlace viewHidden = Shown(FullWindow, FullClient);
    viewHidden.viewShown = false;
    // A window only a few pixels taller than the start-up height shows the
    // page view's top row.
    const ViewPlace oneRow = Shown({0, 0, 491, 306}, {1, 1, 489, 305});
    // The client area ends where the view begins: nothing of it is inside.
    const ViewPlace edge = Shown({0, 0, 491, 306}, {1, 1, 489, 304});
    ViewPlace empty = Shown(FullWindow, FullClient);
    empty.view.height = 0;
    ViewPlace leftOfWindow = Shown(FullWindow, FullClient);
    leftOfWindow.view.x = -473;
    const ViewPlace nothingAround{true, true, true, PageView, {}};
    const Case cases[] = {
        {"Yes: the window at full height", Shown(FullWindow, FullClient), true},
        {"No: the view below the window's edge", Shown(StartupWindow, StartupClient), false},
        {"the window hidden in the tray", tray, false},
        {"the window minimised", minimised, false},
        {"the view itself hidden", viewHidden, false},
        {"one row of the view inside", oneRow, true},
        {"the client area ending at the view", edge, false},
        {"a view of no height", empty, false},
        {"a view left of the window", leftOfWindow, false},
        {"a view in nothing that cuts it", nothingAround, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InSight(c.place), c.inSight) << c.what;
    }
}

TEST(ViewSight, IntersectionOfBoxes) {
    EXPECT_EQ(Intersect({0, 0, 10, 10}, {5, 5, 10, 10}), (Box{5, 5, 5, 5}));
    EXPECT_EQ(Intersect({5, 5, 10, 10}, {0, 0, 10, 10}), (Box{5, 5, 5, 5}));
    EXPECT_EQ(Intersect({0, 0, 10, 10}, {2, 3, 4, 5}), (Box{2, 3, 4, 5}));
    EXPECT_TRUE(Intersect({0, 0, 10, 10}, {10, 0, 10, 10}).Empty()); // touching edges
    EXPECT_TRUE(Intersect({0, 0, 10, 10}, {0, 20, 10, 10}).Empty());
    EXPECT_TRUE(Intersect({0, 0, 10, 10}, {3, 3, -4, 4}).Empty());
    // Sizes near the int range's end do not wrap into a false overlap.
    EXPECT_TRUE(Intersect({INT_MAX - 5, 0, INT_MAX, 10}, {0, 0, 10, 10}).Empty());
    EXPECT_EQ(Intersect({INT_MAX - 5, 0, INT_MAX, 10}, {INT_MAX - 10, 0, 8, 10}),
              (Box{INT_MAX - 5, 0, 3, 10}));
}

} // namespace
