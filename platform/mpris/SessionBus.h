#pragma once

namespace tunelark::platform {

// Keeps the program from starting a D-Bus session bus of its own. With no
// session bus given (DBUS_SESSION_BUS_ADDRESS unset and no bus socket in
// XDG_RUNTIME_DIR), libdbus would "autolaunch" one through the X display:
// a stray daemon that outlives the program and files under ~/.dbus. Then
// the address is set to one that connects nowhere, so the media controls
// and the tray's StatusNotifier side are simply absent, as without a bus.
// Call once, before the QApplication exists.
void KeepSessionBusFromAutolaunching();

} // namespace tunelark::platform
