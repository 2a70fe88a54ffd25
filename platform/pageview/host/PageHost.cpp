#include "platform/pageview/host/PageHost.h"

#include "platform/modules/ModuleLoader.h"
#include "platform/quiet/QuietMessages.h"

#include <QLayout>
#include <QPointer>

#include <utility>

namespace tunelark::platform {

PageHost::PageHost(QWidget* parent) : QWidget(parent) {
    // Until the engine runs the view is an empty page.
    MakeBlankPage(this);
}

PageHost::~PageHost() {
    // The engine's widget is our child; the engine object goes first so that
    // it can take its page and profile down in order.
    engine_.reset();
}

bool PageHost::LoadEngine() {
    if (engine_) {
        return true;
    }
    // The engine's library warns when it is loaded into a running
    // application, and again when the module starts it: both on purpose.
    // The first view's start also prints the engine's graphics report,
    // which tells a listener nothing.
    const QuietMessages quiet(LateEngineStartNotes, EngineStartReport);
    QPointer<PageHost> self(this);
    PageEvents events;
    events.progress = [self](int percent) {
        if (self) {
            emit self->LoadProgress(percent);
        }
    };
    events.completed = [self](bool topLevel, const QUrl& address) {
        if (self) {
            emit self->DocumentComplete(topLevel, address);
        }
    };
    engine_ = EngineModule::Create<PageModuleInterface>(failureHandler_, this, std::move(events));
    if (!engine_) {
        return false;
    }
    layout()->addWidget(engine_->Widget());
    return true;
}

void PageHost::Start() {
    LoadEngine();
}

void PageHost::Navigate(const QString& address) {
    ++loads_;
    if (!engine_ && !IsPageAddress(address)) {
        return; // the empty page is what the view shows already
    }
    if (LoadEngine()) {
        engine_->Navigate(address);
    }
}

void PageHost::InsertBodyHtml(const QString& html, std::function<void(BodyInsertion)> done) {
    if (engine_) {
        engine_->InsertBodyHtml(html, std::move(done));
    } else if (done) {
        done(BodyInsertion::NoDocument);
    }
}

QWidget* PageHost::DocumentWidget() const {
    return engine_ ? engine_->DocumentWidget() : nullptr;
}

void PageHost::RunPageScript(const QString& script, std::function<void(const QVariant&)> result) {
    if (engine_) {
        engine_->RunPageScript(script, std::move(result));
    } else if (result) {
        result(QVariant());
    }
}

QWidget* PageHost::EngineWidget() const {
    return engine_ ? engine_->Widget() : nullptr;
}

void PageHost::SetFailureHandler(std::function<void(const QString&)> handler) {
    failureHandler_ = std::move(handler);
}

} // namespace tunelark::platform
