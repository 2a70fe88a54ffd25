#pragma once

// The program's folders under the XDG base directories, worked out from the
// environment's values alone: nothing here looks at the disk.

#include <string>
#include <string_view>

namespace tunelark {

// The folder below each base directory that holds the program's files.
inline constexpr std::string_view ProgramSubfolder = "tunelark";

// `folder` and `name` with one '/' between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// $<variable>/tunelark, or $HOME/<homeDefault>/tunelark when the variable is
// unset, empty or relative (relative values are invalid and ignored). Empty
// when neither gives an absolute folder.
std::string XdgFolder(std::string_view xdgValue, std::string_view home,
                      std::string_view homeDefault);

} // namespace tunelark
