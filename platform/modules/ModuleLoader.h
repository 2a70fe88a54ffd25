#pragma once

#include "platform/modules/ModuleEntry.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLibrary;

namespace tunelark::platform {

// The folder the engine modules are loaded from: the executable's own,
// unless SetModuleDirectory chose another (tests).
QString ModuleDirectory();
void SetModuleDirectory(const QString& folder);

// One engine module (a shared library beside the executable), loaded on the
// first Create and kept for the rest of the run: objects it made may live
// until the program ends, so it is never unloaded. A module that failed to
// load is not tried again.
class EngineModule {
  public:
    using FailureHandler = std::function<void(const QString& reason)>;

    // Makes an engine of the module that `Interface` describes, loading the
    // module on first use. Returns nullptr when the module cannot serve; the
    // reason goes to `onFailure` once a run, however many callers ask.
    template <class Interface, class... Args>
    static std::unique_ptr<typename Interface::Engine> Create(const FailureHandler& onFailure,
                                                              Args&&... args) {
        EngineModule& module = Of<Interface>();
        typename Interface::Engine* engine = nullptr;
        if (const void* entry = module.Entry()) {
            const auto* typed = static_cast<const ModuleEntry<typename Interface::Factory>*>(entry);
            engine = typed->create(std::forward<Args>(args)...);
        }
        if (!engine) {
            module.ReportFailure(onFailure, QString::fromLatin1(Interface::missing));
        }
        return std::unique_ptr<typename Interface::Engine>(engine);
    }

    // Starts mapping the module of `Interface` on a thread of its own, so
    // that a Create soon after finds it loaded (the dynamic loader's work
    // and the libraries' own start-up then happen off the caller's thread).
    // Nothing in the module is called. `mapped`, when given, runs on the GUI
    // thread once the module is mapped (at once, through the event loop,
    // when it already is), unless `context` has gone by then; it does not
    // run for a module that failed to load. Only one preload runs a run.
    template <class Interface>
    static void Preload(QObject* context = nullptr, std::function<void()> mapped = {}) {
        Of<Interface>().StartPreload(context, std::move(mapped));
    }

    // The module of `Interface`, one for the whole run.
    template <class Interface> static EngineModule& Of() {
        static EngineModule module(Interface::module, Interface::entry, Interface::id);
        return module;
    }

    EngineModule(const char* name, const char* entrySymbol, const char* interfaceId);
    ~EngineModule();
    EngineModule(const EngineModule&) = delete;
    EngineModule& operator=(const EngineModule&) = delete;

    bool Loaded() const { return state_ == State::Loaded; }
    bool Failed() const { return state_ == State::Failed; }
    // The file the module is loaded from.
    QString FilePath() const;
    QString Error() const { return error_; }

  private:
    enum class State { NotLoaded, Loaded, Failed };

    // Loads the module and checks the interface it speaks; its entry when it
    // can be used, else nullptr.
    const void* Entry();
    void StartPreload(QObject* context, std::function<void()> mapped);
    // On the GUI thread, once the preload's thread has mapped the module.
    void Preloaded();
    void ReportFailure(const FailureHandler& onFailure, const QString& missing);

    const char* name_;
    const char* entrySymbol_;
    const char* interfaceId_;
    State state_ = State::NotLoaded;
    const void* entry_ = nullptr;
    QString error_;
    bool failureReported_ = false;
    enum class Mapping { NotStarted, Running, Done };
    Mapping preload_ = Mapping::NotStarted;
    // Waiting for the preload: what runs when it is done, and for whom.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenPreloaded_;
    std::unique_ptr<QLibrary> library_;
};

} // namespace tunelark::platform
