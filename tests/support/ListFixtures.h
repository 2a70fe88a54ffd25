#pragma once

// What the tests of the station list share, without Qt: the build's key, a
// plain list and its enciphered forms, server answers, files and folders.

#include "TunelarkConfig.h"
#include "core/ListUpdate.h"
#include "core/StationList.h"
#include "tools/ListProducer.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tunelark::test {

inline const std::string Key = config::ListKey;

// A station of a plain list: its name, stream address and page address.
// Given by its name alone, its addresses are made from the name:
// http://stream.test/<name> and http://page.test/<name>.
struct PlainStation {
    PlainStation(std::string name_, std::string url_, std::string webpage_)
        : name(std::move(name_)), url(std::move(url_)), webpage(std::move(webpage_)) {}
    PlainStation(const std::string& name_)
        : PlainStation(name_, "http://stream.test/" + name_, "http://page.test/" + name_) {}
    PlainStation(const char* name_) : PlainStation(std::string(name_)) {}

    std::string name, url, webpage;
};

// The stations of a plain list, in order: given whole, or by their names.
struct PlainStations {
    PlainStations(std::initializer_list<PlainStation> stations) : list(stations) {}
    PlainStations(std::vector<PlainStation> stations) : list(std::move(stations)) {}
    PlainStations(const std::vector<std::string>& names) : list(names.begin(), names.end()) {}

    std::vector<PlainStation> list;
};

// The plain text of a station list: the version line, one unread line, the
// ad lines, the ad end marker, one unread line, the stations (name, stream
// address, page address), the station end marker; lines joined by CR LF,
// Windows-1252 bytes, no line end after the last.
inline std::string PlainList(std::string_view version, const PlainStations& stations,
                             const std::vector<std::string>& ads = {"<b>ad</b>"}) {
    std::string plain = std::string(version) + "\r\nnot read\r\n";
    for (const auto& ad : ads) {
        plain += ad + "\r\n";
    }
    plain += "WERBUNG ENDE\r\nnot read\r\n";
    for (const PlainStation& s : stations.list) {
        plain += s.name + std::string(FieldSeparator) + s.url + std::string(FieldSeparator) +
                 s.webpage + "\r\n";
    }
    return plain + "SENDER ENDE";
}

inline std::string Whole(std::string_view plain) {
    return tools::EncipherList(plain, Key, tools::ListForm::Whole);
}
inline std::string PerLine(std::string_view plain) {
    return tools::EncipherList(plain, Key, tools::ListForm::PerLine);
}

// The list that each update case downloads, and the one stored before it.
inline const std::string NewList = Whole(PlainList("v2", {"Alpha", "Beta"}));
inline const std::string OldList = Whole(PlainList("v1", {"Old One"}));

inline std::string Ok200(std::string_view body, std::string_view extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extraHeaders) + "\r\n" + std::string(body);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the system's temporary folder, removed with all
// it holds at the end.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("tunelark-update-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The lines of a line list or the entries of a station column, as values.
template <typename List> std::vector<std::string> Entries(const List& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        out.emplace_back(list.Line(i));
    }
    return out;
}

// The window's data that an update touches, as plain values.
struct WindowLists {
    LineList downloaded;
    LineList decrypted;
    std::string version;
    LineList ads;
    StationColumn names;
    StationColumn urls;
    StationColumn webpages;

    UpdateTargets Targets() { return {downloaded, decrypted, version, ads, names, urls, webpages}; }
    StationTargets Stations() { return {ads, names, urls, webpages}; }
};

} // namespace tunelark::test
