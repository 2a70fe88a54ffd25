#pragma once

// The entry of a suite of window tests.

// How a suite shows its windows.
struct WindowSuite {
    // On Qt's offscreen platform even when a display is at hand; without a
    // display a suite always is.
    bool offscreen = true;
    // Qt's scale factor, for a screen with more pixels than the display
    // has; nullptr leaves it as it is.
    const char* scaleFactor = nullptr;
};

// Runs the suite's tests with the application object the program uses
// (TApplication, which carries the general error report), the browser
// engine prepared and Tahoma registered, as at start-up. Listing the tests
// makes no application object.
int RunWindowSuite(int argc, char** argv, WindowSuite suite);
