#include "platform/desktop/AsyncRunner.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QWindow>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcAsync, "tunelark.async", QtInfoMsg)

namespace tunelark::platform {
namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

bool IsMouse(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    default:
        return false;
    }
}

bool IsKey(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease ||
           type == QEvent::ShortcutOverride;
}

// Tab and Shift+Tab only move the focus.
bool MovesFocus(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
           (key->modifiers() & ~Qt::ShiftModifier) == 0;
}

void ReturnFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

InputBlock::InputBlock(QWidget* window, QList<QPointer<QWidget>> open)
    : window_(window), open_(std::move(open)) {
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

InputBlock::~InputBlock() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QApplication::restoreOverrideCursor();
    }
}

bool InputBlock::Belongs(QObject* object) const {
    if (window_ == nullptr) {
        return false;
    }
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        return widget->window() == window_;
    }
    if (auto* window = qobject_cast<QWindow*>(object)) {
        return window == window_->windowHandle();
    }
    return false;
}

bool InputBlock::IsOpen(const QWidget* widget) const {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (open_.contains(widget)) {
            return true;
        }
    }
    return false;
}

// Mouse events reach the window's native window first, then the widget
// under the pointer (or the one that grabbed it). At the native window the
// event's own position is relative to that window, which is the top-level
// widget's: it is the one to trust. The global position would have to be
// mapped through where Qt believes the window is, and under some window
// managers Qt keeps believing in 0,0 after the window was placed elsewhere.
//
// Keys go to the focus widget (at the native window it is the window's
// focus widget that they are for): they pass when that widget is open, so
// that the keyboard can press what a click may. Tab and Shift+Tab pass
// whatever has the focus, so that the keyboard can reach an open widget.
bool InputBlock::ReachesOpenWidget(QObject* watched, QEvent* event) const {
    if (open_.isEmpty()) {
        return false;
    }
    if (IsKey(event->type())) {
        if (MovesFocus(static_cast<const QKeyEvent*>(event))) {
            return true;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        return IsOpen(widget != nullptr ? widget : window_->focusWidget());
    }
    if (!IsMouse(event->type())) {
        return false;
    }
    if (auto* widget = qobject_cast<QWidget*>(watched)) {
        return IsOpen(widget);
    }
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    return IsOpen(window_->childAt(mouse->position().toPoint()));
}

bool InputBlock::eventFilter(QObject* watched, QEvent* event) {
    if (IsUserInput(event->type()) && Belongs(watched) && !ReachesOpenWidget(watched, event)) {
        return true;
    }
    return QObject::eventFilter(watched, event);
}

AsyncRunner::AsyncRunner(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

AsyncRunner::~AsyncRunner() {
    if (thread_ == nullptr) {
        return;
    }
    if (cancel_) {
        cancel_();
    }
    thread_->wait();
    delete thread_;
}

void AsyncRunner::Start(QThread* thread, std::function<void()> cancel,
                        std::function<void()> finish) {
    thread_ = thread;
    cancel_ = std::move(cancel);
    cancelled_ = false;
    if (window_ != nullptr) {
        block_ = std::make_unique<InputBlock>(window_, open_);
    }
    // `finished` is emitted on the worker; the queued connection brings the
    // rest back to this object's thread.
    connect(
        thread, &QThread::finished, this,
        [this, thread, finish = std::move(finish)]() mutable {
            const std::function<void()> then = std::move(finish);
            thread->wait();
            delete thread;
            thread_ = nullptr;
            cancel_ = {};
            block_.reset();
            if (!cancelled_) {
                then();
            }
            // The job's result is in place and its buffers are gone: large
            // ones (a downloaded list) leave free heap behind.
            ReturnFreeHeap();
        },
        Qt::QueuedConnection);
    thread->start();
}

void AsyncRunner::Cancel() {
    if (thread_ == nullptr || cancelled_) {
        return;
    }
    cancelled_ = true;
    if (cancel_) {
        cancel_();
    }
}

void AsyncRunner::LogFailure(const std::exception_ptr& failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception& e) {
        qCCritical(lcAsync) << "background job failed:" << e.what();
    } catch (...) {
        qCCritical(lcAsync) << "background job failed";
    }
}

} // namespace tunelark::platform
