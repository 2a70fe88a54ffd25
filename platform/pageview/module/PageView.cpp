#include "platform/pageview/module/PageView.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <chrono>
#include <utility>

Q_LOGGING_CATEGORY(lcPageView, "tunelark.pageview", QtInfoMsg)

namespace tunelark::platform {
namespace {

// Our scripts run in their own JavaScript world: they share the DOM with the
// page but not its globals, so a page that replaces console.log,
// insertAdjacentHTML or JSON cannot see or bend them.
constexpr quint32 OwnWorld = QWebEngineScript::ApplicationWorld;

// Runs in every inner frame and reports the frame's load to the view through
// a console message that starts with a per-view random marker.
QString FrameReportScript(const QString& marker) {
    return QStringLiteral(R"JS((function () {
    if (window.top === window) return;
    var report = function () { console.log(%1 + location.href); };
    if (document.readyState === "complete") report();
    else window.addEventListener("load", report);
})();)JS")
        .arg(JavaScriptStringLiteral(marker));
}

// Takes the ad text as a string literal argument: nothing in it is ever
// read as script.
QString InsertionScript(const QString& html) {
    return QStringLiteral(R"JS((function (html) {
    var body = document.body;
    if (!body) return "nobody";
    if (!(body instanceof HTMLBodyElement)) return "notbody";
    try { body.insertAdjacentHTML("beforeend", html); } catch (e) { return "refused"; }
    return "inserted";
})(%1))JS")
        .arg(JavaScriptStringLiteral(html));
}

// The text with which Qt's page asks its leave-confirmation.
QString LeaveQuestion() {
    return QCoreApplication::translate(
        "QWebEnginePage",
        "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

BodyInsertion InsertionOutcome(const QVariant& result) {
    const QString word = result.toString();
    if (word == QLatin1String("inserted")) {
        return BodyInsertion::Inserted;
    }
    if (word == QLatin1String("nobody")) {
        return BodyInsertion::NoBody;
    }
    if (word == QLatin1String("notbody")) {
        return BodyInsertion::NotBodyElement;
    }
    if (word == QLatin1String("refused")) {
        return BodyInsertion::Refused;
    }
    // No result: the document went away before the script could run.
    return BodyInsertion::NoDocument;
}

} // namespace

// The engine page, with the hooks that QWebEnginePage offers only as
// virtuals: console messages, through which inner frames report their loads,
// and the page's script dialogs.
class PageView::EnginePage : public QWebEnginePage {
  public:
    EnginePage(QWebEngineProfile* profile, PageView* owner, QString marker)
        : QWebEnginePage(profile, owner), owner_(owner), marker_(std::move(marker)) {}

  protected:
    // A station page is untrusted and may be loading out of sight: its
    // dialogs never show. Qt's own would be modal boxes over the window, one
    // after another for a page that asks in a loop, with no way past them.
    // So alert() is dropped, confirm() answers false, prompt() cancels, and
    // the engine's leave-confirmation lets the navigation go on.
    void javaScriptAlert(const QUrl& origin, const QString&) override {
        owner_->ScriptDialog("alert", origin);
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
        // Qt asks the leave-confirmation (a page's "beforeunload") through
        // this call, with its own text. A page that confirm()s the same text
        // gets true: the answer of a dialog nobody saw.
        if (message == LeaveQuestion()) {
            owner_->ScriptDialog("leave confirmation", origin);
            return true;
        }
        owner_->ScriptDialog("confirm", origin);
        return false;
    }
    bool javaScriptPrompt(const QUrl& origin, const QString&, const QString&, QString*) override {
        owner_->ScriptDialog("prompt", origin);
        return false;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        // The page's own console output is dropped: it is the page's
        // business, and logging it would put untrusted text in our logs.
        if (message.startsWith(marker_)) {
            owner_->FrameCompleted(QUrl(message.mid(marker_.size())));
        }
    }

  private:
    PageView* owner_;
    QString marker_;
};

PageView::PageView(QWidget* parent) : QWidget(parent) {
    // Until the engine runs the view is an empty page.
    MakeBlankPage(this);
}

PageView::~PageView() {
    // The page must go before its profile, or the engine complains and may
    // touch freed profile data; the profile before its scratch folder.
    delete view_;
    delete page_;
    delete profile_;
}

void PageView::Start() {
    if (view_) {
        return;
    }
    qCDebug(lcPageView) << "starting the browser engine";
    // A profile without a storage name is off the record: cache, cookies and
    // local storage stay in memory.
    profile_ = new QWebEngineProfile(this);
    // Chromium still makes folders of its own below the profile's storage
    // path, which defaults to one under the home directory: point it at a
    // private temporary folder that goes with the view.
    // The folder carries the run's process number, so that a later run can
    // tell a folder left by a killed run from one in use.
    scratch_ = std::make_unique<QTemporaryDir>(
        QDir::temp().filePath(QStringLiteral("%1-%2-XXXXXX")
                                  .arg(QCoreApplication::applicationName())
                                  .arg(QCoreApplication::applicationPid())));
    if (scratch_->isValid()) {
        profile_->setPersistentStoragePath(scratch_->path());
        profile_->setCachePath(scratch_->path());
    }
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Station pages are remote; should one still end up on a local page, it
    // must not read other local files.
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    marker_ = QStringLiteral("tunelark-frame-%1:")
                  .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    page_ = MakePage();
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    layout()->addWidget(view_);
}

PageView::EnginePage* PageView::MakePage() {
    QWebEngineScript frameReport;
    frameReport.setName(QStringLiteral("tunelark-frame-report"));
    frameReport.setSourceCode(FrameReportScript(marker_));
    frameReport.setInjectionPoint(QWebEngineScript::DocumentReady);
    frameReport.setWorldId(OwnWorld);
    frameReport.setRunsOnSubFrames(true);

    auto* page = new EnginePage(profile_, this, marker_);
    page->scripts().insert(frameReport);
    // The engine view makes its page visible whenever the view is shown,
    // and when the page first gets its engine side; a page out of sight is
    // hidden again once that change is through (not within its signal).
    connect(page, &QWebEnginePage::visibleChanged, this, [this, page](bool visible) {
        if (page == page_ && visible != inSight_ && !sightPending_) {
            sightPending_ = true;
            QMetaObject::invokeMethod(this, &PageView::ApplySight, Qt::QueuedConnection);
        }
    });
    connect(page, &QWebEnginePage::loadProgress, this,
            [this](int percent) { emit ProgressChange(percent, 100); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A page the server sent completes even with an error status
        // (its own 404 page); Chromium's error page for an
        // unreachable server and an interrupted load do not.
        const bool delivered = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                               (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                                info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                                !info.isErrorPage());
        qCDebug(lcPageView) << "load" << info.status() << info.errorDomain() << info.errorCode();
        if (delivered) {
            emit DocumentComplete(true, info.url());
        }
    });
    return page;
}

void PageView::Navigate(const QString& address) {
    Start();
    if (dialogsOnPage_ >= FloodDialogs) {
        // A page that asks without end is stuck in its own loop, and a page
        // of the same site would load into the same stuck renderer. A new
        // engine page gets a renderer of its own; the old one goes with
        // the page it served.
        qCInfo(lcPageView) << "replacing a page that asked" << dialogsOnPage_ << "dialogs";
        EnginePage* stuck = page_;
        page_ = MakePage();
        view_->setPage(page_);
        delete stuck;
    }
    dialogsOnPage_ = 0;
    page_->load(PageAddress(address));
}

void PageView::InsertBodyHtml(const QString& html, std::function<void(BodyInsertion)> done) {
    if (!page_) {
        if (done) {
            done(BodyInsertion::NoDocument);
        }
        return;
    }
    QPointer<PageView> alive(this);
    page_->runJavaScript(InsertionScript(html), OwnWorld,
                         [alive, done = std::move(done)](const QVariant& result) {
                             if (alive && done) {
                                 done(InsertionOutcome(result));
                             }
                         });
}

void PageView::SetInSight(bool inSight) {
    if (inSight == inSight_) {
        return;
    }
    inSight_ = inSight;
    qCDebug(lcPageView) << (inSight ? "page in sight" : "page out of sight");
    ApplySight();
}

void PageView::ApplySight() {
    sightPending_ = false;
    // Before its first load the page has no engine side yet: the engine
    // makes it hidden, then gives it the engine view's visibility, and the
    // change signal brings it back here.
    if (page_ && page_->isVisible() != inSight_) {
        page_->setVisible(inSight_);
    }
}

QWidget* PageView::DocumentWidget() const {
    return view_ ? view_->focusProxy() : nullptr;
}

QWebEnginePage* PageView::Page() const {
    return page_;
}

void PageView::ScriptDialog(const char* kind, const QUrl& origin) {
    ++scriptDialogs_;
    ++dialogsOnPage_;
    const auto now = std::chrono::duration_cast<LogBudget::Time>(
        std::chrono::steady_clock::now().time_since_epoch());
    const LogBudget::Decision decision = dialogLog_.Take(now);
    if (decision.log) {
        // The page's text stays out of the log; its origin says whose it was.
        qCInfo(lcPageView).nospace()
            << "page dialog not shown: " << kind << " from " << origin.toDisplayString() << " ("
            << decision.suppressedBefore << " more since the last line)";
    }
}

void PageView::FrameCompleted(const QUrl& address) {
    emit DocumentComplete(false, address);
}

QString JavaScriptStringLiteral(const QString& text) {
    // A one-element JSON array is the one thing QJsonDocument writes for a
    // lone string; its element is the literal. JSON escapes quotes,
    // backslashes and every control character, and V8 reads JSON string
    // syntax (U+2028 and U+2029 included) as a string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace tunelark::platform
