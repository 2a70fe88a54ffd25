#include "platform/pageview/host/BrowserEngine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <iterator>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace tunelark::platform {

namespace {

// Chromium's fatal errors only.
constexpr char FatalOnly[] = "--log-level=3";

bool AsksForChromiumLog(const QByteArray& flag) {
    return flag == "--enable-logging" || flag.startsWith("--enable-logging=") ||
           flag.startsWith("--log-level=");
}

} // namespace

QByteArray ChromiumFlags(const QByteArray& given) {
    for (const QByteArray& flag : given.split(' ')) {
        if (AsksForChromiumLog(flag)) {
            return given;
        }
    }
    return given.trimmed().isEmpty() ? QByteArray(FatalOnly) : given + ' ' + FatalOnly;
}

EngineArguments::EngineArguments(int argc, char** argv) : count_(argc) {
    values_.assign(argv, argv + argc);
    // The engine reads the arguments after this one (none without it).
    static char marker[] = "--webEngineArgs";
    static char fatalOnly[sizeof FatalOnly];
    std::copy(std::begin(FatalOnly), std::end(FatalOnly), fatalOnly);
    char** const end = argv + argc;
    char** const engineArgs = std::find_if(argv, end, [](const char* argument) {
        return QByteArray(argument).compare(marker, Qt::CaseInsensitive) == 0;
    });
    const bool asks = std::any_of(engineArgs, end, [](const char* argument) {
        return AsksForChromiumLog(QByteArray(argument));
    });
    if (!asks && !qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        if (engineArgs == end) {
            values_.push_back(marker);
        }
        values_.push_back(fatalOnly);
        count_ = static_cast<int>(values_.size());
    }
    values_.push_back(nullptr);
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
    // Chromium writes its error lines to standard error past Qt's logging,
    // even with its log off; they are about its own hiccups, such as a GPU
    // channel it sets up again ("ContextResult::kTransientFailure"), and
    // tell a listener nothing. Where the user set the engine's flags, they
    // are where the level goes; otherwise EngineArguments adds it.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", ChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    }
#if defined(Q_OS_UNIX)
    PrepareBrowserEngineFor(::geteuid() == 0);
#endif
}

} // namespace tunelark::platform
