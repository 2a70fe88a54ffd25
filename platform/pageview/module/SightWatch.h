#pragma once

#include "core/ViewSight.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>
#include <vector>

namespace tunelark::platform {

// Tells whether a view embedded in a window can be on the screen
// (core/ViewSight.h), each time that may have changed: the view or a widget
// it lies in moved, was resized, shown or hidden; the window was shown,
// hidden, minimised or restored, or the display server exposed or covered
// it. `holder` is the embedded native window's widget: Qt hides it on its
// own when the window is minimised.
//
// The callback runs on the GUI thread from the event loop, once the change
// has settled: first with the answer at the start, then whenever it
// differs from the last one.
class SightWatch : public QObject {
  public:
    SightWatch(QWidget* view, QWidget* holder, std::function<void(bool inSight)> changed);

    bool InSight() const { return inSight_.value_or(false); }
    // What the last check saw; for tests.
    ViewPlace Place() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Watches the view, every widget it lies in, the window and the
    // window's native window, afresh (the chain may change).
    void Watch();
    void CheckSoon();
    void Check();

    QPointer<QWidget> view_;
    QPointer<QWidget> holder_;
    std::vector<QPointer<QObject>> watched_;
    std::function<void(bool)> changed_;
    std::optional<bool> inSight_;
    bool checkPending_ = false;
};

} // namespace tunelark::platform
