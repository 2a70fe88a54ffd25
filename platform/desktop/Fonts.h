#pragma once

namespace tunelark::platform {

// Registers Tahoma (regular and bold) with the application from the folder
// where Wine's fonts are installed on Debian, which fontconfig does not
// scan. Call after the QApplication exists. Where the files are missing
// (other systems have Tahoma installed, or it is absent) nothing is
// registered and Qt falls back to the closest sans-serif face. Gives whether
// the regular face was registered.
bool RegisterTahoma();

} // namespace tunelark::platform
