// The page-view module's entry points: the station page view on Qt WebEngine
// behind the PageEngine interface that the window's page view loads on first
// use, and the engine's start inside an application that is already running.

#include "platform/modules/ModuleEntry.h"
#include "platform/pageview/PageEngine.h"
#include "platform/pageview/module/PageView.h"
#include "platform/pageview/module/SightWatch.h"
#include "platform/quiet/QuietMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <utility>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcPageView)

namespace tunelark::platform {
namespace {

// Removes the scratch folders that page views of earlier runs left behind
// when they were killed: the folders are named after their run's process,
// and only those of this user whose process is gone are removed.
void RemoveScratchOfEndedRuns() {
#if defined(Q_OS_UNIX)
    const QString prefix = QCoreApplication::applicationName();
    const QRegularExpression pattern(
        QStringLiteral("^%1-(\\d+)-[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(prefix)));
    QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(match.captured(1).toLongLong(&ok));
        if (!ok || pid <= 0 || pid == ::getpid()) {
            continue;
        }
        if (::kill(pid, 0) == 0 || errno != ESRCH) {
            continue; // the run is alive, or it is not ours to ask about
        }
        const QString path = temp.filePath(name);
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        qCDebug(lcPageView) << "removing the scratch folder of an ended run:" << path;
        QDir(path).removeRecursively();
    }
#endif
}

// The engine wants OpenGL and its shared context before its first view; in
// an application that did not ask for them at its start, this makes them now.
void StartEngineOnce() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    RemoveScratchOfEndedRuns();
    // Qt warns that this start comes late, which it does on purpose.
    const QuietMessages quiet(LateEngineStartNotes, EngineStartReport);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
}

// The engine draws through Qt Quick into a texture, and Qt composes a
// window holding such a widget with OpenGL: the first one to appear in a
// window that was made without it makes Qt re-create that window's native
// window (a new window id; the window flickers and the desktop sees a new
// window). So the view lives in a window of its own, made for texture
// widgets from the start, and that window is embedded in the program's
// window as a native child: the program's window stays as it was.
//
// The container shows and hides the embedded window with itself; this
// keeps the holder at the container's size and sees the embedded window
// shown where its parent can hold it.
class HolderKeeper : public QObject {
  public:
    HolderKeeper(QWidget* container, QWidget* holder)
        : QObject(container), container_(container), holder_(holder), window_(container->window()) {
        container->installEventFilter(this);
        if (window_ != container) {
            window_->installEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!container_ || !holder_) {
            return false;
        }
        if (watched == container_ && event->type() == QEvent::Resize) {
            holder_->resize(container_->size());
        } else if (watched == container_ && event->type() == QEvent::Show && !WindowShown()) {
            // The program's window is being shown (back from the tray): Qt
            // shows its child widgets, and with the container the embedded
            // window, before the window itself. On Wayland a hidden window
            // has no surface, and Qt's Wayland platform before 6.5.1 gives a
            // child window shown while its parent has none no place in the
            // parent (no subsurface), for good: the page stayed white until
            // the view was hidden and shown. So the embedded window is shown
            // once more as soon as its parent is up.
            QMetaObject::invokeMethod(this, &HolderKeeper::ShowAgain, Qt::QueuedConnection);
        } else if (watched == window_ && event->type() == QEvent::WindowStateChange) {
            // Minimising hides the native children of the window, and a
            // restore from the minimised state shows them again. Wayland
            // does not report the minimised state: Qt takes it back at once,
            // without the minimised state as the old one, so the widgets
            // never see a restore and the embedded window stayed hidden in a
            // window that is on screen (white where the page was). Once Qt
            // has handled the change, a window that is not minimised shows
            // its page view again.
            QMetaObject::invokeMethod(this, &HolderKeeper::ShowIfRestored, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    bool WindowShown() const {
        const QWindow* top = window_ ? window_->windowHandle() : nullptr;
        return top && top->isVisible();
    }

    void ShowAgain() {
        QWindow* embedded = holder_ ? holder_->windowHandle() : nullptr;
        if (!container_ || !embedded || !embedded->isVisible() || !WindowShown()) {
            return;
        }
        embedded->hide();
        ShowEmbedded(embedded);
    }

    void ShowIfRestored() {
        QWindow* embedded = holder_ ? holder_->windowHandle() : nullptr;
        // A container hidden by the minimised state still counts as visible.
        if (!container_ || !window_ || !embedded || embedded->isVisible() ||
            !container_->isVisible() || window_->isMinimized() || !WindowShown()) {
            return;
        }
        ShowEmbedded(embedded);
    }

    void ShowEmbedded(QWindow* embedded) {
        embedded->show();
        // A Wayland subsurface appears with its parent's next commit: have
        // the window repaint where the view is, even if nothing else changed.
        container_->update();
    }

    QPointer<QWidget> container_;
    QPointer<QWidget> holder_;
    QPointer<QWidget> window_;
};

QWidget* EmbeddedHolder(QWidget* parent, QWidget** inside) {
    auto* holder = new QWidget(nullptr, Qt::FramelessWindowHint);
    holder->setAttribute(Qt::WA_DontCreateNativeAncestors);
    // A texture widget before the native window exists: the holder is
    // created for texture composition once and for all.
    auto* marker = new QQuickWidget(holder);
    marker->setAttribute(Qt::WA_DontShowOnScreen);
    marker->hide();
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    *inside = holder;
    holder->winId();
    QWidget* container = QWidget::createWindowContainer(holder->windowHandle(), parent);
    container->setFocusPolicy(Qt::StrongFocus);
    // The container sizes the embedded native window; the holder follows.
    new HolderKeeper(container, holder);
    return container;
}

class ModulePage final : public PageEngine {
  public:
    ModulePage(QWidget* parent, PageEvents events) {
        QWidget* holder = nullptr;
        container_ = EmbeddedHolder(parent, &holder);
        holder_ = holder;
        view_ = new PageView(holder);
        holder->layout()->addWidget(view_);
        // A page nobody can see is hidden to the engine: below the window's
        // edge under "No", in the tray, minimised.
        new SightWatch(container_, holder, [view = view_](bool inSight) {
            if (view) {
                view->SetInSight(inSight);
            }
        });
        QObject::connect(view_, &PageView::ProgressChange,
                         [progress = std::move(events.progress)](int percent, int) {
                             if (progress) {
                                 progress(percent);
                             }
                         });
        QObject::connect(
            view_, &PageView::DocumentComplete,
            [completed = std::move(events.completed)](bool topLevel, const QUrl& address) {
                if (completed) {
                    completed(topLevel, address);
                }
            });
        view_->Start();
    }
    ~ModulePage() override {
        // The holder takes the view and its own window down; the container
        // only watches that window, so it goes last.
        delete holder_.data();
        delete container_.data();
    }

    QWidget* Widget() override { return container_; }
    void Navigate(const QString& address) override {
        if (view_) {
            view_->Navigate(address);
        }
    }
    void InsertBodyHtml(const QString& html, std::function<void(BodyInsertion)> done) override {
        if (view_) {
            view_->InsertBodyHtml(html, std::move(done));
        } else if (done) {
            done(BodyInsertion::NoDocument);
        }
    }
    QWidget* DocumentWidget() const override { return view_ ? view_->DocumentWidget() : nullptr; }
    void RunPageScript(const QString& script,
                       std::function<void(const QVariant&)> result) override {
        if (!view_ || !view_->Page()) {
            if (result) {
                result(QVariant());
            }
            return;
        }
        view_->Page()->runJavaScript(script, [result = std::move(result)](const QVariant& v) {
            if (result) {
                result(v);
            }
        });
    }

  private:
    QPointer<QWidget> container_;
    QPointer<QWidget> holder_;
    QPointer<PageView> view_;
};

} // namespace
} // namespace tunelark::platform

namespace {

tunelark::platform::PageEngine* CreatePage(QWidget* parent, tunelark::platform::PageEvents events) {
    tunelark::platform::StartEngineOnce();
    return new tunelark::platform::ModulePage(parent, std::move(events));
}

} // namespace

// The module's only exported symbol.
extern "C" Q_DECL_EXPORT const
    tunelark::platform::ModuleEntry<tunelark::platform::PageModuleInterface::Factory>
        TunelarkPageModule{tunelark::platform::PageModuleInterface::id, &CreatePage};
