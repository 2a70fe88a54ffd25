/*
 * Builds folder paths purely as text, taking the first base that starts with '/', so a relative
 * base never reaches a result.
 */
#include "core/XdgFolder.h"

namespace tunelark {
namespace {

bool Absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

} // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // The empty test must come first, as back() on an empty string is undefined; an empty folder
    // yields "/name".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::string XdgFolder(std::string_view xdgValue, std::string_view home,
                      std::string_view homeDefault) {
    if (Absolute(xdgValue)) {
        return JoinPath(xdgValue, ProgramSubfolder);
    }
    if (Absolute(home)) {
        return JoinPath(JoinPath(home, homeDefault), ProgramSubfolder);
    }
    return {};
}

} // namespace tunelark
