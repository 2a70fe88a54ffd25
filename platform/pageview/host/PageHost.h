#pragma once

#include "platform/pageview/PageEngine.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

namespace tunelark::platform {

// The window's station page view. Until a page is to be shown it is an
// empty white widget; the browser engine (the page-view module, Qt WebEngine
// and Chromium) is loaded by Start() or by the first Navigate() to an http or
// https address. Addresses the engine would not load (the empty one, file:,
// javascript: ...) give the empty page without starting it.
//
// The engine keeps pages off the record: nothing of the browser outlives the
// program. When the module cannot be loaded the view stays empty; the reason
// goes once to the failure handler.
class PageHost : public QWidget {
    Q_OBJECT

  public:
    explicit PageHost(QWidget* parent = nullptr);
    ~PageHost() override;

    // Starts the browser engine with an empty page, if it does not run yet.
    void Start();
    bool Started() const { return engine_ != nullptr; }

    // Loads an address into the view: http and https pages (a bare host name
    // counts as http); every other address gives the empty page.
    void Navigate(const QString& address);
    // How many loads were asked of the view so far.
    int Loads() const { return loads_; }

    // Inserts html at the end of the top-level document's body, as its last
    // content. The html is handed to the page as data, never as script.
    // done runs later on the GUI thread with the outcome; it is not called
    // when the view is destroyed first.
    void InsertBodyHtml(const QString& html, std::function<void(BodyInsertion)> done);

    // The widget that receives the page's mouse and keyboard input, nullptr
    // before the engine has rendered. Ask at event time, never keep it.
    QWidget* DocumentWidget() const;

    // Runs a script in the page and hands back its result (an invalid
    // QVariant without a page); for tests and tools.
    void RunPageScript(const QString& script, std::function<void(const QVariant&)> result);

    // The engine's own widget, nullptr before Start(); for tests.
    QWidget* EngineWidget() const;

    void SetFailureHandler(std::function<void(const QString&)> handler);

  signals:
    // Load progress of the top-level page, in percent.
    void LoadProgress(int percent);
    // A document has completed loading: the top-level page (topLevel true)
    // or the page of an inner frame. Pages that failed to load and loads
    // replaced by another one do not complete.
    void DocumentComplete(bool topLevel, const QUrl& address);

  private:
    bool LoadEngine();

    std::unique_ptr<PageEngine> engine_;
    std::function<void(const QString&)> failureHandler_;
    int loads_ = 0;
};

} // namespace tunelark::platform
