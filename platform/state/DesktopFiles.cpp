/*
 * Finds, reads and writes the state, the title history and the settings. Paths travel as a
 * DesktopPlaces, and an empty path in it turns the matching load or write into a no-op. Both loads
 * go through ReadBoundedFile and report an unreadable file instead of throwing, while the writes
 * throw with the path and the system's reason. The state is replaced whole through
 * StationListStore; a history line is appended in place, and goes through that store only when the
 * file is missing or has to be trimmed.
 */
#include "platform/state/DesktopFiles.h"

#include "core/TitleHistory.h"
#include "platform/store/Descriptor.h"
#include "platform/store/StationListLocation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunelark::platform {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// An empty folder gives an empty path, which the loads and writes take as nothing to do; plain
// joining would turn it into a name under the root, such as "/name".
std::string Join(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string() : folder + "/" + std::string(name);
}

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

// Reads at most `count` bytes from `offset` on; fewer only at the end.
bool ReadAt(int fd, std::string& out, std::size_t count, off_t offset) {
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        // pread may give fewer bytes than asked or be interrupted by a signal, so the rest is
        // asked for from where the last piece ended: 4096 wanted and 1000 got leaves 3096 from
        // offset + 1000.
        const ssize_t n = ::pread(fd, out.data() + got, count - got, offset + off_t(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

} // namespace

DesktopPlaces DesktopPlacesIn(const std::string& stateFolder, const std::string& configFolder) {
    return {stateFolder, Join(stateFolder, StateFileName), Join(stateFolder, HistoryFileName),
            Join(configFolder, SettingsFileName)};
}

DesktopPlaces LocateDesktopFiles() {
    const std::string home = Env("HOME");
    return DesktopPlacesIn(StateFolder(Env("XDG_STATE_HOME"), home),
                           ConfigFolder(Env("XDG_CONFIG_HOME"), home));
}

BoundedRead ReadBoundedFile(const std::string& path, std::size_t limit) {
    BoundedRead read;
    // Without blocking, so that a FIFO in the file's place is not waited on.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        // Only ENOENT counts as missing, which the loads pass over in silence. `error` is filled
        // in either case, so callers look at `missing` first.
        read.missing = errno == ENOENT;
        read.error = std::strerror(errno);
        return read;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        read.error = std::strerror(errno);
        return read;
    }
    // The open succeeds on a folder or a FIFO too, so the kind is checked here, on the open
    // descriptor, where a change of the name no longer matters.
    if (!S_ISREG(status.st_mode)) {
        read.error = "not a regular file";
        return read;
    }
    // One byte more than the bound tells a file over it, whatever its size
    // said a moment ago.
    std::string bytes;
    if (!ReadAt(file.Get(), bytes, limit + 1, 0)) {
        read.error = std::strerror(errno);
        return read;
    }
    // With a limit of 100, a file of 100 bytes gives 100 here and passes; one of 5000 gives 101
    // and is refused without the rest being read.
    if (bytes.size() > limit) {
        read.error = "larger than " + std::to_string(limit) + " bytes";
        return read;
    }
    read.bytes = std::move(bytes);
    return read;
}

ReportFn StandardErrorReport() {
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

ReportFn FirstLineOnly(ReportFn report) {
    // std::function copies what it holds, so the flag sits behind a shared pointer for all copies
    // to see. exchange lets just one thread find it false, even when two report at once.
    auto told = std::make_shared<std::atomic<bool>>(false);
    return [report = std::move(report), told](const std::string& line) {
        if (!told->exchange(true) && report) {
            report(line);
        }
    };
}

DesktopState LoadDesktopState(const DesktopPlaces& places, const ReportFn& report) {
    if (places.stateFile.empty()) {
        return {};
    }
    const BoundedRead read = ReadBoundedFile(places.stateFile, MaxStateFileSize);
    std::string problem;
    DesktopState state;
    if (read.bytes) {
        state = ParseState(*read.bytes, &problem);
    } else if (!read.missing) {
        problem = read.error;
    }
    if (!problem.empty() && report) {
        report("Tunelark: the state file \"" + places.stateFile + "\" cannot be used (" + problem +
               "); starting with the defaults.");
    }
    return state;
}

Settings LoadSettings(const DesktopPlaces& places, const ReportFn& report) {
    if (places.settingsFile.empty()) {
        return {};
    }
    const BoundedRead read = ReadBoundedFile(places.settingsFile, MaxSettingsFileSize);
    SettingsRead settings;
    if (read.bytes) {
        settings = ParseSettings(*read.bytes);
    } else if (!read.missing) {
        settings.problems.push_back(read.error);
    }
    if (!settings.problems.empty() && report) {
        std::string line = "Tunelark: " + places.settingsFile + ": ";
        for (std::size_t i = 0; i < settings.problems.size(); ++i) {
            line += (i > 0 ? "; " : "") + settings.problems[i];
        }
        if (settings.more > 0) {
            line += " (and " + std::to_string(settings.more) + " more)";
        }
        report(line + "; the defaults hold for these.");
    }
    return settings.settings;
}

void SaveDesktopState(const DesktopPlaces& places, const DesktopState& state) {
    if (places.stateFile.empty()) {
        return;
    }
    StationListStore(places.stateFolder).Replace(places.stateFile, FormatState(state));
}

std::string LocalHistoryTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        return HistoryTime(std::tm{}, 0);
    }
    return HistoryTime(local, local.tm_gmtoff);
}

void AppendHistory(const DesktopPlaces& places, std::string_view line) {
    const std::string& path = places.historyFile;
    if (path.empty()) {
        return;
    }
    // Opened for reading as well, since the last byte is looked at before writing, and without
    // O_CREAT, so that a missing file or folder shows as ENOENT and is made by the store.
    const Descriptor file(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        if (errno != ENOENT) {
            Fail("Cannot write file", path, errno);
        }
        // The first title: the file and its folder are made as the state is.
        StationListStore(places.stateFolder).Replace(path, line);
        ::chmod(path.c_str(), 0600);
        return;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        Fail("Cannot write file", path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        Fail("Cannot write file", path, EINVAL);
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::string last;
    if (size > 0 && !ReadAt(file.Get(), last, 1, off_t(size - 1))) {
        Fail("Cannot read file", path, errno);
    }
    // An empty file has no last byte and is passed as if it ended in a newline.
    const HistoryAppend plan = PlanHistoryAppend(size, last.empty() ? '\n' : last[0], line);
    if (!plan.rewrite) {
        // One write with O_APPEND: the line lands whole at the end.
        std::string_view rest = plan.bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(file.Get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                Fail("Cannot write file", path, errno);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return;
    }
    // Only the tail can survive the trim: at most that much is read, however
    // large the file has grown.
    const std::uint64_t tail = size < HistorySizeAfterTrim ? size : HistorySizeAfterTrim;
    std::string current;
    if (!ReadAt(file.Get(), current, static_cast<std::size_t>(tail), off_t(size - tail))) {
        Fail("Cannot read file", path, errno);
    }
    // The store puts a new file under the name and carries over the old one's mode, so the 0600
    // set with the first line lasts. `file` still refers to the old file: nothing may be written
    // through it after this.
    StationListStore(places.stateFolder).Replace(path, TrimmedHistory(current, line));
}

} // namespace tunelark::platform
