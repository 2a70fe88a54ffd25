#include "core/StationList.h"

#include "core/Cipher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tunelark {

namespace {

// Where the first CR or LF of `text` stands, or npos. Two memchr calls are
// far faster than a byte loop on the long lines of a list (a whole list can
// be one line of many megabytes).
std::size_t FirstBreak(std::string_view text) {
    const char* data = text.data();
    const auto* lf = static_cast<const char*>(std::memchr(data, '\n', text.size()));
    const std::size_t beforeLf = lf != nullptr ? static_cast<std::size_t>(lf - data) : text.size();
    if (const auto* cr = static_cast<const char*>(std::memchr(data, '\r', beforeLf))) {
        return static_cast<std::size_t>(cr - data);
    }
    return lf != nullptr ? beforeLf : std::string_view::npos;
}

} // namespace

std::vector<std::string_view> SplitFileLines(std::string_view content) {
    if (const auto nul = content.find('\0'); nul != std::string_view::npos) {
        content = content.substr(0, nul);
    }
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t cut = FirstBreak(content);
        if (cut == std::string_view::npos) {
            lines.push_back(content);
            break;
        }
        lines.push_back(content.substr(0, cut));
        const bool crLf =
            content[cut] == '\r' && cut + 1 < content.size() && content[cut + 1] == '\n';
        content.remove_prefix(cut + (crLf ? 2 : 1));
    }
    return lines;
}

void FillStationLists(const LineList& decrypted, const StationTargets& out) {
    const std::size_t count = decrypted.Count();
    std::size_t w = 0;
    std::size_t s = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = decrypted.Line(i);
        if (line == AdEndMarker) {
            w = i;
        }
        if (line == StationEndMarker) {
            s = i;
        }
    }
    for (std::size_t i = 2; i < w; ++i) {
        out.ads.Append(decrypted.Line(i));
    }
    if (s > w + 2) {
        const std::size_t stations = s - w - 2;
        out.names.AppendLines(decrypted, w + 2, stations, 0);
        out.urls.AppendLines(decrypted, w + 2, stations, 1);
        out.webpages.AppendLines(decrypted, w + 2, stations, 2);
    }
}

void DecipherFileLines(std::string_view content, std::string_view key, LineList& decrypted) {
    const std::vector<std::string_view> lines = SplitFileLines(content);
    // Three cipher characters make one plain byte, and each line adds at
    // most one CR LF of its own.
    decrypted.Reserve(content.size() / 3 + 2 * lines.size(), lines.size());
    for (const std::string_view line : lines) {
        decrypted.Append(longdecrypt(line, key));
    }
}

FileContent ReadWholeFileWithReason(const std::string& path) {
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    const auto failed = [](std::string why) { return FileContent{std::nullopt, std::move(why)}; };
    const auto systemError = [] {
        return std::string(errno != 0 ? std::strerror(errno) : "read error");
    };
    errno = 0;
#ifdef _WIN32
    // Others may go on reading the file while we do, but not write it.
    std::unique_ptr<std::FILE, FileCloser> file(_fsopen(path.c_str(), "rb", _SH_DENYWR));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) {
        return failed(systemError());
    }
    // Room for the whole file up front, filled by appending what each read
    // gives: the bytes are written once, never cleared first, and a file
    // that grew meanwhile is still read to its end.
    std::string content;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.get());
        if (size > 0 && static_cast<unsigned long>(size) <= MaxStationListFileSize) {
            content.reserve(static_cast<std::size_t>(size));
        }
    }
    std::rewind(file.get());
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got == 0) {
            break;
        }
        if (content.size() + got > MaxStationListFileSize) {
            return failed("larger than " + std::to_string(MaxStationListFileSize >> 20) + " MiB");
        }
        content.append(buffer, got);
    }
    if (std::ferror(file.get()) != 0) {
        return failed(systemError());
    }
    return {std::move(content), {}};
}

DecipheredFile DecipherContent(const FileContent& file, std::string_view key) {
    DecipheredFile out;
    out.error = file.error;
    if (file.content) {
        out.read = true;
        DecipherFileLines(*file.content, key, out.decrypted);
    }
    return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    return ReadWholeFileWithReason(path).content;
}

bool LoadStationList(const std::string& path, std::string_view key, const ReadFileFn& readFile,
                     const MessageFn& message, LineList& decrypted, std::string& versionLabel,
                     const StationTargets& out) {
    decrypted.Clear();
    const std::optional<std::string> content = readFile(path);
    DecipheredFile file;
    if (content) {
        file.read = true;
        DecipherFileLines(*content, key, file.decrypted);
    }
    return LoadDecipheredList(std::move(file), message, decrypted, versionLabel, out);
}

bool LoadDecipheredList(DecipheredFile&& file, const MessageFn& message, LineList& decrypted,
                        std::string& versionLabel, const StationTargets& out) {
    decrypted.Clear();
    if (!file.read) {
        message(StationListMissingMessage);
        return false;
    }
    decrypted = std::move(file.decrypted);
    versionLabel.assign(decrypted.Line(0));
    FillStationLists(decrypted, out);
    return true;
}

} // namespace tunelark
