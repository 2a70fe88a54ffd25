/*
 * Event filters on the view, the widgets around it, its window, the native window and the holder
 * turn changes of place or visibility into one queued check. The check reads everything anew
 * through Place, has the core function judge it, and calls back only when the answer differs from
 * the last. The filters therefore decide when to look and never what the answer is.
 */
#include "platform/pageview/module/SightWatch.h"

#include <QEvent>

#include <utility>

namespace tunelark::platform {
namespace {

// The window must be the widget itself or one of its ancestors, as mapTo requires; Place takes it
// from the view's own chain.
Box BoxIn(const QWidget* widget, const QWidget* window) {
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return Box{at.x(), at.y(), widget->width(), widget->height()};
}

} // namespace

SightWatch::SightWatch(QWidget* view, QWidget* holder, std::function<void(bool)> changed)
    : QObject(view), view_(view), holder_(holder), changed_(std::move(changed)) {
    Watch();
    CheckSoon();
}

ViewPlace SightWatch::Place() const {
    ViewPlace place;
    if (!view_) {
        return place;
    }
    const QWidget* window = view_->window();
    const QWindow* native = window->windowHandle();
    place.windowShown = window->isVisible();
    // The native window is null until Qt creates it, and a window without one counts as not
    // exposed.
    place.windowExposed = native != nullptr && native->isExposed();
    place.viewShown = view_->isVisible() && (!holder_ || holder_->isVisible());
    place.view = BoxIn(view_, window);
    // The window's own box goes in as the last one. Climbing stops there, because a dialog's
    // parent lies in another window.
    for (const QWidget* around = view_->parentWidget(); around != nullptr;
         around = around->parentWidget()) {
        place.around.push_back(BoxIn(around, window));
        if (around == window) {
            break;
        }
    }
    return place;
}

void SightWatch::Watch() {
    // Objects that have left the chain would otherwise go on reporting. Those destroyed meanwhile
    // read as null.
    for (const QPointer<QObject>& object : watched_) {
        if (object) {
            object->removeEventFilter(this);
        }
    }
    watched_.clear();
    if (!view_) {
        return;
    }
    const auto watch = [this](QObject* object) {
        object->installEventFilter(this);
        watched_.emplace_back(object);
    };
    for (QWidget* widget = view_; widget != nullptr; widget = widget->parentWidget()) {
        watch(widget);
        if (widget->isWindow()) {
            if (QWindow* native = widget->windowHandle()) {
                watch(native);
            }
            break;
        }
    }
    if (holder_) {
        watch(holder_);
    }
}

bool SightWatch::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
        // Another chain of widgets, or another native window: watch anew.
        QMetaObject::invokeMethod(this, &SightWatch::Watch, Qt::QueuedConnection);
        // Place walks the live parent chain, not watched_, so a check queued earlier may run
        // before the new Watch and still be right.
        CheckSoon();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        CheckSoon();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void SightWatch::CheckSoon() {
    // Several changes come at once (a resize moves and shows children):
    // one check once they are all in.
    if (!checkPending_) {
        checkPending_ = true;
        QMetaObject::invokeMethod(this, &SightWatch::Check, Qt::QueuedConnection);
    }
}

void SightWatch::Check() {
    // Cleared before the callback, so that a change the callback itself causes queues another
    // check.
    checkPending_ = false;
    const bool inSight = tunelark::InSight(Place());
    // inSight_ is empty at first and equals neither answer, so the first check reports even a
    // false.
    if (inSight_ != inSight) {
        inSight_ = inSight;
        if (changed_) {
            changed_(inSight);
        }
    }
}

} // namespace tunelark::platform
