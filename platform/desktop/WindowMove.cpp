#include "platform/desktop/WindowMove.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

Q_LOGGING_CATEGORY(lcWindowMove, "tunelark.windowmove", QtInfoMsg)

namespace tunelark::platform {

namespace {

// Moves the window with the mouse until the left button is released. It
// watches the whole application because the press has given the pressed
// widget the mouse: the moves arrive there, not at the window.
class MouseFollower : public QObject {
  public:
    MouseFollower(QWidget* window, const QPoint& pressGlobalPos)
        : QObject(window), window_(window), grabOffset_(pressGlobalPos - window->pos()) {
        QCoreApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!mouse->buttons().testFlag(Qt::LeftButton)) {
                Finish(); // the release went elsewhere
            } else if (window_) {
                window_->move(mouse->globalPosition().toPoint() - grabOffset_);
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                Finish();
            }
            break;
        default:
            break;
        }
        return false; // the window's own widgets still see the mouse
    }

  private:
    void Finish() {
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> window_;
    QPoint grabOffset_;
};

} // namespace

void StartWindowMove(QWidget* window, const QPoint& pressGlobalPos) {
    if (window == nullptr) {
        return;
    }
    window = window->window();
    QWindow* handle = window->windowHandle();
    if (handle != nullptr && handle->framePosition() != window->pos()) {
        // Qt can lose where a reparenting window manager put a new window
        // (it then keeps the frame's origin inside the window manager's
        // decoration, seen as 0,0), while the widget still knows it. The
        // system move starts from the window's idea of the press, so the
        // window would jump by that much: tell it again where it is.
        qCDebug(lcWindowMove) << "window position" << handle->framePosition() << "corrected to"
                              << window->pos();
        handle->setFramePosition(window->pos());
    }
    if (handle != nullptr && handle->startSystemMove()) {
        qCDebug(lcWindowMove) << "window manager moves the window";
        return;
    }
    qCDebug(lcWindowMove) << "no system move; following the mouse";
    new MouseFollower(window, pressGlobalPos);
}

} // namespace tunelark::platform
