#pragma once

// The page-view module's interface: what the window's page view (PageHost)
// asks of the browser engine once a page is to be shown. The module
// (libtunelark-pageview) implements it on Qt WebEngine; nothing here names an
// engine type, so the window links and loads no browser library until first
// use.

#include "platform/pageview/PageInterfaceId.h"

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace tunelark::platform {

// How an insertion at the end of the top-level document's body ended.
enum class BodyInsertion {
    Inserted,
    NoDocument,     // nothing to insert into (no page yet, or it went away)
    NoBody,         // the document has no body (an image, an XML document)
    NotBodyElement, // the body is no body element: a page made of frames
    Refused,        // the document refused the HTML (e.g. not well-formed in XHTML)
};

// What the engine reports, on the GUI thread.
struct PageEvents {
    // Load progress of the top-level page, in percent.
    std::function<void(int percent)> progress;
    // A document has completed loading: the top-level page or an inner frame.
    std::function<void(bool topLevel, const QUrl& address)> completed;
};

class PageEngine {
  public:
    virtual ~PageEngine() = default;

    // The engine's widget, made a child of the parent given at creation.
    virtual QWidget* Widget() = 0;
    // Loads an address (http and https only; anything else gives the empty page).
    virtual void Navigate(const QString& address) = 0;
    virtual void InsertBodyHtml(const QString& html, std::function<void(BodyInsertion)> done) = 0;
    // The widget that receives the page's input; nullptr before the engine
    // has rendered. Ask at event time, never keep it.
    virtual QWidget* DocumentWidget() const = 0;
    // Runs a script in the top-level page's own world and hands back its
    // result; for tests and tools that look into the document.
    virtual void RunPageScript(const QString& script,
                               std::function<void(const QVariant&)> result) = 0;
};

// The page-view module: what the loader needs to find it and make an engine
// (see platform/modules/ModuleLoader.h). The module starts the browser
// engine (once a run) and makes a view inside `parent`; the engine object is
// owned by the caller, its widget by `parent`.
struct PageModuleInterface {
    using Engine = PageEngine;
    using Factory = PageEngine* (*)(QWidget* parent, PageEvents events);
    static constexpr char module[] = "tunelark-pageview";
    static constexpr char entry[] = "TunelarkPageModule";
    static constexpr const char* id = PageInterfaceId;
    static constexpr char missing[] = "no page view in the module";
};

// The address a page view loads for a page address: http(s) only (a bare
// host name counts as http), else about:blank.
QUrl PageAddress(const QString& address);
// Whether a page address is one the engine would load (http or https).
bool IsPageAddress(const QString& address);

// Makes `view` an empty white page with a margin-free layout for the engine's
// widget: what a page view shows until the engine runs.
void MakeBlankPage(QWidget* view);

} // namespace tunelark::platform
