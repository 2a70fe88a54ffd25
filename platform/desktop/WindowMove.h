#pragma once

class QPoint;
class QWidget;

namespace tunelark::platform {

// Starts dragging a frameless top-level window with the mouse; call it while
// the left button is held down on the window, with the screen position where
// it went down. The window manager moves the
// window where it offers to (as if its caption bar were dragged); where it
// refuses, or there is none, the window follows the mouse itself until the
// left button is released. Returns at once in both cases.
void StartWindowMove(QWidget* window, const QPoint& pressGlobalPos);

} // namespace tunelark::platform
