// Main of the window suites: the application object the program uses, with
// Tahoma registered as at start-up.
#include "platform/desktop/Fonts.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The screenshot suite needs a real display; without one it falls back
    // to the offscreen platform and its tests skip.
    const bool offscreen = TUNELARK_TEST_OFFSCREEN || !std::getenv("DISPLAY");
    if (offscreen && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef TUNELARK_TEST_SCALE_FACTOR
    // A suite of a screen with more pixels than the display has.
    setenv("QT_SCALE_FACTOR", TUNELARK_TEST_SCALE_FACTOR, 1);
#endif
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    tunelark::platform::PrepareBrowserEngine();
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    tunelark::platform::RegisterTahoma();
    return RUN_ALL_TESTS();
}
