/*
 * Tells whether any of a view can be seen: once its three flags hold, the view's box is cut down
 * by each surrounding area in turn.
 */
#include "core/ViewSight.h"

#include <algorithm>

namespace tunelark {

Box Intersect(const Box& box, const Box& other) {
    const int left = std::max(box.x, other.x);
    const int top = std::max(box.y, other.y);
    // In 64 bits: a far-off box plus its size may not fit an int.
    const long long right = std::min(static_cast<long long>(box.x) + box.width,
                                     static_cast<long long>(other.x) + other.width);
    const long long bottom = std::min(static_cast<long long>(box.y) + box.height,
                                      static_cast<long long>(other.y) + other.height);
    // Boxes that only touch share nothing: x 0 with width 10 against x 10 gives right 10 and left
    // 10. The zero size stays empty through further cuts.
    if (right <= left || bottom <= top) {
        return Box{left, top, 0, 0};
    }
    return Box{left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

bool InSight(const ViewPlace& place) {
    if (!place.windowShown || !place.windowExposed || !place.viewShown) {
        return false;
    }
    Box seen = place.view;
    for (const Box& area : place.around) {
        seen = Intersect(seen, area);
    }
    return !seen.Empty();
}

} // namespace tunelark
