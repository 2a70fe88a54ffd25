// Shared main of the page-view suites: points HOME at an empty folder for the
// whole run, starts the QApplication and, once it is gone (the browser
// engine writes what it writes by then at the latest), fails the run if
// anything appeared under that folder.
#include "TestMain.h"

#include "platform/pageview/host/BrowserEngine.h"
#if PAGEVIEW_WINDOW_APP
#include "platform/desktop/Fonts.h"
#include "ui/Messages.h"
#endif

#include <QApplication>
#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string home;
}

#if defined(__SANITIZE_ADDRESS__)
// The engine library (built without the sanitizer) frees one of Chromium's
// own objects with a sized delete of the wrong size when a page goes away;
// that report is not about our code. Every other check stays on, and
// ASAN_OPTIONS still adds to these defaults.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

QString TestHome() {
    return QString::fromStdString(home);
}

QStringList FilesUnderTestHome() {
    QStringList found;
    QDirIterator it(TestHome(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(TestHome()).relativeFilePath(it.next());
    }
    return found;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    char folder[] = "/tmp/tunelark-pageview-home.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 2;
    }
    home = folder;
    setenv("HOME", folder, 1);
    for (const char* xdg :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        unsetenv(xdg);
    }
    // The engine renders on the offscreen platform too; the window suite
    // uses the test display when there is one, for screenshots.
    if (!getenv("QT_QPA_PLATFORM") && (!PAGEVIEW_USE_DISPLAY || !getenv("DISPLAY"))) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    tunelark::platform::PrepareBrowserEngine();
    int rc = 0;
    {
#if PAGEVIEW_WINDOW_APP
        // The program's own application object: it carries the general
        // error report.
        TApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        tunelark::platform::RegisterTahoma();
#else
        QApplication app(argc, argv);
#endif
        rc = RUN_ALL_TESTS();
    }
    const QStringList written = FilesUnderTestHome();
    if (!written.isEmpty()) {
        std::fprintf(stderr, "written under the home directory during the run:\n%s\n",
                     qPrintable(written.join(QLatin1Char('\n'))));
        rc = 1;
    } else {
        QDir(TestHome()).removeRecursively();
    }
    return rc;
}
