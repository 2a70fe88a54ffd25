#include "platform/pageview/host/BrowserEngine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace tunelark::platform {

bool PrepareBrowserEngineFor(bool effectiveRoot) {
    if (!effectiveRoot) {
        return false;
    }
    static bool told = false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArrayLiteral("1"));
    if (!told) {
        told = true;
        std::fputs("Tunelark: running as root, so the page view runs without Chromium's "
                   "sandbox. Run Tunelark as an ordinary user to keep it.\n",
                   stderr);
    }
    return true;
}

void PrepareBrowserEngine() {
    // Nothing here starts the engine or loads a library: the page-view
    // module starts the engine when the first page is shown.
    // The engine's view draws through Qt Quick, which would otherwise keep
    // compiled shaders under ~/.cache: the page view leaves nothing behind.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    // Mesa keeps a shader cache of its own under ~/.cache, written by the
    // window's and the engine's GL (seen with software GL under Xvfb). The
    // variable reaches the engine's processes too; a value the user set wins.
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE")) {
        qputenv("MESA_SHADER_CACHE_DISABLE", QByteArrayLiteral("true"));
    }
#if defined(Q_OS_UNIX)
    PrepareBrowserEngineFor(::geteuid() == 0);
#endif
}

} // namespace tunelark::platform
