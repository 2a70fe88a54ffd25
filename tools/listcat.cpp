// tunelark-list: prints what the program would show for a station list file:
// the version line, then one station a line (name, stream, page), in UTF-8.
//
//   tunelark-list [--key KEY] FILE
#include "core/Codepage.h"
#include "core/StationList.h"

#include "TunelarkConfig.h"

#include <iostream>
#include <string>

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
    tunelark::StationListData list;
    const bool ok = tunelark::LoadStationList(
        path, key, tunelark::ReadWholeFile,
        [](std::string_view text) { std::cerr << text << "\n"; }, list.decrypted, list.version,
        list.Targets());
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
