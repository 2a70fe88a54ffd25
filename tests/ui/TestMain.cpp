// Main of the window suites of this folder: offscreen unless built with
// TUNELARK_TEST_OFFSCREEN=0 (the screenshot suite, on the test display
// where there is one), at twice the pixels with TUNELARK_TEST_SCALE_FACTOR.
#include "WindowSuite.h"

int main(int argc, char** argv) {
    WindowSuite suite;
    suite.offscreen = TUNELARK_TEST_OFFSCREEN != 0;
#ifdef TUNELARK_TEST_SCALE_FACTOR
    suite.scaleFactor = TUNELARK_TEST_SCALE_FACTOR;
#endif
    return RunWindowSuite(argc, argv, suite);
}
