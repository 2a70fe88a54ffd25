/*
 * Runs a gtest suite under one application object. Platform and scale factor go into the
 * environment first, because Qt reads them while that object is built.
 */
#include "WindowSuite.h"

#include "platform/desktop/Fonts.h"
#include "platform/pageview/host/BrowserEngine.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>

int RunWindowSuite(int argc, char** argv, WindowSuite suite) {
    // A QT_QPA_PLATFORM that is already set wins over both reasons for going offscreen.
    if ((suite.offscreen || !std::getenv("DISPLAY")) && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (suite.scaleFactor != nullptr)
        setenv("QT_SCALE_FACTOR", suite.scaleFactor, 1);
    testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    tunelark::platform::PrepareBrowserEngine();
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    tunelark::platform::RegisterTahoma();
    return RUN_ALL_TESTS();
}
