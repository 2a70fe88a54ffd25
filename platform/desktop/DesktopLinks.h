#pragma once

#include <QString>

namespace tunelark::platform {

// Hands a web address to the desktop, which opens it with the user's default
// web browser in a window of its own; does not wait for the browser. Only
// http and https addresses are handed on, so that no address can start some
// other program through the desktop's file associations. Gives whether the
// desktop accepted the address.
bool OpenInBrowser(const QString& address);

} // namespace tunelark::platform
