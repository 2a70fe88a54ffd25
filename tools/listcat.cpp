// tunelark-list: prints what the program would show for a station list file:
// the version line, then one station a line (name, stream, page), in UTF-8.
//
//   tunelark-list [--key KEY] FILE
#include "core/Codepage.h"
#include "core/StationList.h"

#include "TunelarkConfig.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

// The bytes of a regular file, or nullopt when there is none at `path` or it
// cannot be read.
std::optional<std::string> ReadFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(in), {}};
    if (!in.is_open() || in.bad()) {
        return std::nullopt;
    }
    return content;
}

} // namespace

int main(int argc, char** argv) {
    std::string key = tunelark::config::ListKey;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        std::cerr << "usage: tunelark-list [--key KEY] FILE\n";
        return 2;
    }
    tunelark::DecipheredFile file;
    if (const std::optional<std::string> content = ReadFile(path)) {
        file = tunelark::DecipherListFile(*content, key);
    }
    tunelark::StationListData list;
    const bool ok = tunelark::LoadStationList(
        std::move(file), [](std::string_view text) { std::cerr << text << "\n"; }, list.decrypted,
        list.version, list.Targets());
    if (!ok) {
        return 1;
    }
    using tunelark::Cp1252ToUtf8;
    std::cout << Cp1252ToUtf8(list.version) << "\n";
    for (std::size_t i = 0; i < list.names.Count(); ++i) {
        std::cout << Cp1252ToUtf8(list.names.Line(i)) << "\t" << Cp1252ToUtf8(list.urls.Line(i))
                  << "\t" << Cp1252ToUtf8(list.webpages.Line(i)) << "\n";
    }
    return 0;
}
