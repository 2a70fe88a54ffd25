#pragma once

#include <QByteArray>

#include <vector>

namespace tunelark::platform {

// Readies the browser engine's environment without starting it; call once,
// before the QApplication exists.
//  - Chromium refuses to run as root with its sandbox on: for an effective
//    user id of 0, and only then, the sandbox is turned off
//    (QTWEBENGINE_DISABLE_SANDBOX=1) and standard error says so once.
//  - Chromium's own error lines are kept off standard error unless the user
//    asks for its log: where the user set QTWEBENGINE_CHROMIUM_FLAGS (the
//    engine then reads no switches from the command line), see
//    ChromiumFlags; otherwise EngineArguments.
//  - Qt and Mesa are kept from caching the engine view's shaders under the
//    home directory (MESA_SHADER_CACHE_DISABLE, unless already set).
void PrepareBrowserEngine();

// The engine's command-line flags (QTWEBENGINE_CHROMIUM_FLAGS) for the
// flags the user gave: Chromium prints its errors even with its log off,
// mostly hiccups it recovers from itself, so only its fatal errors print,
// unless the flags already ask for its log or set its level.
QByteArray ChromiumFlags(const QByteArray& given);

// The application's arguments as the engine should see them: the command
// line's, and "--log-level=3" for the engine (after "--webEngineArgs",
// which is added when missing) unless the engine's arguments ask for
// Chromium's log or set its level, or QTWEBENGINE_CHROMIUM_FLAGS is set
// (which the engine reads instead). A switch, not the variable: the
// variable would reach every program started from this one, the desktop's
// web browser too. Give Count() and Values() to the application object;
// they live as long as this object.
class EngineArguments {
  public:
    EngineArguments(int argc, char** argv);
    int& Count() { return count_; }
    char** Values() { return values_.data(); }

  private:
    int count_ = 0;
    std::vector<char*> values_;
};

// The sandbox decision for a given effective user; returns whether the
// sandbox was turned off. For tests.
bool PrepareBrowserEngineFor(bool effectiveRoot);

} // namespace tunelark::platform
