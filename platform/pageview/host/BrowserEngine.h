#pragma once

#include <QByteArray>

namespace tunelark::platform {

// Readies the browser engine's environment without starting it; call once,
// before the QApplication exists.
//  - Chromium refuses to run as root with its sandbox on: for an effective
//    user id of 0, and only then, the sandbox is turned off
//    (QTWEBENGINE_DISABLE_SANDBOX=1) and standard error says so once.
//  - Chromium's own error lines are kept off standard error unless the user
//    asks for its log (see ChromiumFlags). The engine takes its flags from
//    QTWEBENGINE_CHROMIUM_FLAGS instead of the command line once that is
//    set, so the command line's arguments (argc, argv) go into it.
//  - Qt and Mesa are kept from caching the engine view's shaders under the
//    home directory (MESA_SHADER_CACHE_DISABLE, unless already set).
void PrepareBrowserEngine(int argc = 0, const char* const* argv = nullptr);

// The engine's command-line flags (QTWEBENGINE_CHROMIUM_FLAGS) for the
// flags the user gave: Chromium prints its errors even with its log off,
// mostly hiccups it recovers from itself, so only its fatal errors print,
// unless the flags already ask for its log or set its level.
QByteArray ChromiumFlags(const QByteArray& given);

// The sandbox decision for a given effective user; returns whether the
// sandbox was turned off. For tests.
bool PrepareBrowserEngineFor(bool effectiveRoot);

} // namespace tunelark::platform
