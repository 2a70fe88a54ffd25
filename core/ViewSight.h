#pragma once

#include <vector>

namespace tunelark {

// A rectangle, in the coordinates of the window it lies in.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool Empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Box&, const Box&) = default;
};

// The part of `box` that lies inside `other`; empty when none does.
Box Intersect(const Box& box, const Box& other);

// Where a view inside a window is, as far as the listener can see it.
struct ViewPlace {
    bool windowShown = false;   // the window is shown, not hidden (in the tray)
    bool windowExposed = false; // the display server shows it (not minimised)
    bool viewShown = false;     // the view and everything it lies in are shown
    Box view;                   // the view
    // The area of each widget the view lies in, the window's own among them:
    // each cuts off what of the view lies outside it.
    std::vector<Box> around;
};

// Whether any of the view can be on the screen. A view below the window's
// edge (the page view at the window's start-up height), in a hidden or
// minimised window, or hidden itself, is not.
bool InSight(const ViewPlace& place);

} // namespace tunelark
