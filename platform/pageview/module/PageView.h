#pragma once

#include "core/LogBudget.h"
#include "platform/pageview/PageEngine.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>

class QTemporaryDir;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace tunelark::platform {

// The station page view: a browser on the Qt WebEngine (Chromium) that
// stands in for the window's page browser control.
//
// The engine is heavy (a context, a profile, a renderer process), so the
// view is an empty white widget until Start() or the first Navigate(); a
// program that never shows a page never starts it.
//
// The profile is off the record: cache and cookies live in memory only, and
// nothing of the browser outlives the program.
class PageView : public QWidget {
    Q_OBJECT

  public:
    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    // Starts the browser engine with an empty page, if it does not run yet.
    void Start();
    bool Started() const { return view_ != nullptr; }

    // Loads an address into the view (starting the engine when needed).
    // Only http and https pages are loaded (a bare host name counts as
    // http); the empty address and every other scheme (file:, javascript:,
    // data: ...) give the empty page instead.
    void Navigate(const QString& address);

    // Inserts html at the end of the top-level document's body, as its last
    // content ("beforeend"). The html is handed to the page as data, never
    // as script: whatever it holds can only be parsed as HTML. done runs
    // later on the GUI thread with the outcome; it is not called when the
    // view is destroyed first.
    void InsertBodyHtml(const QString& html, std::function<void(BodyInsertion)> done);

    // The widget that receives the page's mouse and keyboard input (the
    // engine view's focus proxy), nullptr before the engine has rendered.
    // The engine replaces it on a navigation to another site: ask at event
    // time, never keep the pointer.
    QWidget* DocumentWidget() const;

    // The engine's page, nullptr before Start(); for tests and tools that
    // need to look into the document.
    QWebEnginePage* Page() const;

    // Whether the view is where the listener can see it (SightWatch); true
    // until told otherwise. A page out of sight is hidden to the engine, as
    // a background tab is: it gets no animation frames, its timers run at
    // most once a second, and document.visibilityState says "hidden". It
    // loads, completes and runs scripts as before; in sight again, it is
    // drawn as it then is.
    void SetInSight(bool inSight);
    bool InSight() const { return inSight_; }

    // Script dialogs (alert, confirm, prompt, leave-confirmation) that pages
    // asked for and that were answered without showing anything.
    std::size_t ScriptDialogs() const { return scriptDialogs_; }

  signals:
    // Load progress of the top-level page, as (progress, progressMax).
    void ProgressChange(int progress, int progressMax);
    // A document has completed loading: the top-level page (topLevel true)
    // or the page of an inner frame. Pages that failed to load (Chromium's
    // own error page) and loads replaced by another one do not complete.
    void DocumentComplete(bool topLevel, const QUrl& address);

  private:
    class EnginePage;

    EnginePage* MakePage();
    void FrameCompleted(const QUrl& address);
    void ScriptDialog(const char* kind, const QUrl& origin);
    // Makes the page's visibility to the engine what the view's sight says.
    void ApplySight();

    std::unique_ptr<QTemporaryDir> scratch_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    EnginePage* page_ = nullptr;
    QString marker_; // starts the frames' load reports
    bool inSight_ = true;
    bool sightPending_ = false;
    std::size_t scriptDialogs_ = 0;
    // Dialogs since the last Navigate; from FloodDialogs on, the page is
    // taken to be stuck in a loop.
    std::size_t dialogsOnPage_ = 0;
    static constexpr std::size_t FloodDialogs = 20;
    // A page can ask in a loop: a few lines a second at most.
    LogBudget dialogLog_{3, std::chrono::seconds(1)};
};

// Turns a text into a JavaScript string literal (JSON string syntax) that
// evaluates to exactly that text, whatever quotes, backslashes, line breaks
// or "</script>" it holds.
QString JavaScriptStringLiteral(const QString& text);

} // namespace tunelark::platform
