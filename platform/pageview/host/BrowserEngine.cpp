#include "platform/pageview/host/BrowserEngine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace tunelark::platform {

QByteArray ChromiumFlags(const QByteArray& given) {
    for (const QByteArray& flag : given.split(' ')) {
        if (flag == "--enable-logging" || flag.startsWith("--enable-logging=") ||
            flag.startsWith("--log-level=")) {
            return given;
        }
    }
    const QByteArray fatalOnly = QByteArrayLiteral("--log-level=3");
    return given.trimmed().isEmpty() ? fatalOnly : given + ' ' + fatalOnly;
}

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

void PrepareBrowserEngine(int argc, const char* const* argv) {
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
    // Chromium writes its error lines to standard error past Qt's logging,
    // even with its log off; they are about its own hiccups, such as a GPU
    // channel it sets up again ("ContextResult::kTransientFailure"), and
    // tell a listener nothing. The variable is read when the engine starts.
    // Once the variable is set the engine reads no switches from the
    // command line, so those given there go into it.
    QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        for (int i = 1; i < argc; ++i) {
            if (QByteArray(argv[i]).startsWith("--")) {
                given += (given.isEmpty() ? "" : " ") + QByteArray(argv[i]);
            }
        }
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", ChromiumFlags(given));
#if defined(Q_OS_UNIX)
    PrepareBrowserEngineFor(::geteuid() == 0);
#endif
}

} // namespace tunelark::platform
