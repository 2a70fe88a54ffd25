#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tunelark::platform {

// While it lives, the given window takes no keyboard, mouse, wheel or touch
// input (the events are dropped, so nothing queues up for later) and the
// application shows the busy cursor. The window keeps repainting. Mouse
// input to the widgets in `open` (and their children) still goes through,
// and so do keys while one of them has the focus; while there is any open
// widget, Tab and Shift+Tab still move the focus, so that the keyboard can
// reach it.
class InputBlock : public QObject {
    Q_OBJECT
  public:
    explicit InputBlock(QWidget* window, QList<QPointer<QWidget>> open = {});
    ~InputBlock() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool Belongs(QObject* object) const;
    bool IsOpen(const QWidget* widget) const;
    bool ReachesOpenWidget(QObject* watched, QEvent* event) const;

    QPointer<QWidget> window_;
    QList<QPointer<QWidget>> open_;
};

// Runs one job at a time on a worker thread and hands its result to the
// thread that owns the runner (the GUI thread) by a queued call. While the
// job runs, the runner's window takes no input and shows the busy cursor.
class AsyncRunner : public QObject {
    Q_OBJECT
  public:
    // `window` is the window to block while a job runs (may be null).
    explicit AsyncRunner(QWidget* window = nullptr, QObject* parent = nullptr);
    // A job still running is cancelled and waited for; its `done` never runs.
    ~AsyncRunner() override;

    bool Busy() const { return thread_ != nullptr; }

    // Mouse input to this widget of the window still works while a job runs
    // (the way out of a job that takes long), and keys while it has the
    // focus.
    void KeepInputOpen(QWidget* widget) { open_.append(widget); }

    // Asks a running job to stop (its `cancel`) and drops its `done`. The
    // runner stays busy until the worker has ended.
    void Cancel();

    // Starts `work()` on a worker thread; then, on this object's thread and
    // after the window has been unblocked, calls `done(result)`. `cancel` is
    // called (from this thread) if the runner is destroyed while the job
    // runs and must make `work` return soon. Does nothing and gives false
    // while a job is running. `work` must catch its own exceptions: one that
    // escapes is logged and `done` is skipped.
    template <class Work, class Done>
    bool Run(Work work, Done done, std::function<void()> cancel = {}) {
        using Result = std::invoke_result_t<Work&>;
        if (Busy()) {
            return false;
        }
        auto result = std::make_shared<std::optional<Result>>();
        auto failure = std::make_shared<std::exception_ptr>();
        // Runs on the worker thread.
        auto job = [result, failure, work = std::move(work)]() mutable {
            try {
                result->emplace(work());
            } catch (...) {
                *failure = std::current_exception();
            }
        };
        Start(QThread::create(std::move(job)), std::move(cancel),
              [result, failure, done = std::move(done)]() mutable {
                  if (*result) {
                      done(std::move(**result));
                  } else {
                      LogFailure(*failure);
                  }
              });
        return true;
    }

  private:
    void Start(QThread* thread, std::function<void()> cancel, std::function<void()> finish);
    static void LogFailure(const std::exception_ptr& failure);

    QPointer<QWidget> window_;
    QThread* thread_ = nullptr;
    std::unique_ptr<InputBlock> block_;
    std::function<void()> cancel_;
    bool cancelled_ = false;
    QList<QPointer<QWidget>> open_;
};

} // namespace tunelark::platform
