#pragma once

#include <QString>

#include <memory>

class QLibrary;

namespace tunelark::platform {

// The folder the engine modules are loaded from: the executable's own,
// unless SetModuleDirectory chose another (tests).
QString ModuleDirectory();
void SetModuleDirectory(const QString& folder);

// One engine module (a shared library beside the executable), loaded on the
// first Load() and kept for the rest of the run: objects it made may live
// until the program ends, so it is never unloaded. A module that failed to
// load is not tried again; Error() then says why, naming the file.
class EngineModule {
  public:
    // `name` without the platform's prefix and suffix ("tunelark-player").
    EngineModule(const char* name, const char* versionSymbol, int version);
    ~EngineModule();
    EngineModule(const EngineModule&) = delete;
    EngineModule& operator=(const EngineModule&) = delete;

    // Loads the module and checks its version; true when it can be used.
    bool Load();
    bool Loaded() const { return state_ == State::Loaded; }
    bool Failed() const { return state_ == State::Failed; }
    // An entry point of a loaded module, nullptr when it has none.
    void* Resolve(const char* symbol);
    // The file the module is loaded from.
    QString FilePath() const;
    QString Error() const { return error_; }
    // Why the module cannot serve, to be reported once a run: the load
    // error, or `missing` (what a loaded module lacked). Empty on every later
    // call.
    QString TakeFailureReport(const QString& missing);

  private:
    enum class State { NotLoaded, Loaded, Failed };

    const char* name_;
    const char* versionSymbol_;
    int version_;
    State state_ = State::NotLoaded;
    QString error_;
    bool failureReported_ = false;
    std::unique_ptr<QLibrary> library_;
};

} // namespace tunelark::platform
