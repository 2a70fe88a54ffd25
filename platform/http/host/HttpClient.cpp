/*
 * Passes GETs to an engine from a separately loaded module, made when the first uncancelled Get
 * needs it. mutex_ guards the engine pointer, the failure text and the cancelled flag, but is
 * released before the transfer so that Cancel can get in.
 */
#include "platform/http/host/HttpClient.h"

#include "platform/modules/ModuleLoader.h"

#include <utility>

namespace tunelark::platform {
namespace {

// One module for the whole run, loaded by whichever client asks first.
std::mutex& ModuleMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

HttpClient::~HttpClient() {
    // Cancelling first keeps the wait below short.
    Cancel();
    // The engine's own destructor waits for a running Get.
    std::unique_ptr<HttpEngine> engine;
    {
        const std::lock_guard lock(mutex_);
        // Moved out under the lock but destroyed after it, so the wait does not hold mutex_.
        engine = std::move(engine_);
    }
}

HttpGetResult HttpClient::Get(const std::string& url) {
    HttpEngine* engine = nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (cancelled_) {
            return {false, {}, "cancelled"};
        }
        // A stored failure is final: later Gets return the same reason without another try.
        if (!engine_ && failure_.empty()) {
            const std::lock_guard moduleLock(ModuleMutex());
            engine_ = EngineModule::Create<HttpModuleInterface>(
                [this](const QString& reason) { failure_ = reason.toStdString(); }, settings_);
            if (!engine_ && failure_.empty()) {
                // The reason went to an earlier client of this run.
                const EngineModule& module = EngineModule::Of<HttpModuleInterface>();
                failure_ = (module.Failed() ? module.Error()
                                            : module.FilePath() + QStringLiteral(": ") +
                                                  QLatin1String(HttpModuleInterface::missing))
                               .toStdString();
            }
        }
        if (!engine_) {
            return {false, {}, failure_};
        }
        engine = engine_.get();
    }
    // A Cancel arriving just before this call still works, since a cancelled engine fails every
    // later Get.
    return engine->Get(url);
}

void HttpClient::Cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (engine_) {
        engine_->Cancel();
    }
}

bool HttpClient::Cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace tunelark::platform
