#pragma once

namespace tunelark::platform {

// Readies the browser engine's environment without starting it; call once,
// before the QApplication exists.
//  - Chromium refuses to run as root with its sandbox on: for an effective
//    user id of 0, and only then, the sandbox is turned off
//    (QTWEBENGINE_DISABLE_SANDBOX=1) and standard error says so once.
//  - Qt and Mesa are kept from caching the engine view's shaders under the
//    home directory (MESA_SHADER_CACHE_DISABLE, unless already set).
void PrepareBrowserEngine();

// The sandbox decision for a given effective user; returns whether the
// sandbox was turned off. For tests.
bool PrepareBrowserEngineFor(bool effectiveRoot);

} // namespace tunelark::platform
