#include "platform/store/StationListLocation.h"

#include "core/StationList.h"
#include "core/XdgFolder.h"
#include "platform/store/AtomicFileStore.h"
#include "platform/store/Descriptor.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <QFileInfo>
#include <QString>

#include <share.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tunelark::platform {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

#ifdef _WIN32

bool FolderWritable(const std::string& folder) {
    return QFileInfo(QString::fromStdString(folder)).isWritable();
}

bool AnythingAt(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.exists() || info.isSymLink();
}

#else

bool FolderWritable(const std::string& folder) {
    // With the effective ids, as the rename of the atomic store will use;
    // a read-only mount answers EROFS.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Anything in the list's place, a folder or a dangling link included: the
// start-up load tries it and says why it cannot use it.
bool AnythingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// mkdir -p with mode 700 for every folder it creates; folders that exist
// keep their mode. `made` gets the folders it created, outermost first.
// Gives errno of the first failure, 0 on success.
int MakePrivateFolders(const std::string& folder, std::vector<std::string>& made) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) == 0) {
            made.push_back(std::move(part));
        } else if (errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Removes the folders a failed store made, innermost first; a folder that
// is no longer empty stays.
void RemoveFolders(const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        ::rmdir(it->c_str());
    }
}

#endif

} // namespace

StationListPlaces LocateStationList(const std::string& programFolder) {
    StationListFacts facts;
    facts.programFolder = programFolder;
    facts.programFolderWritable = FolderWritable(programFolder);
    if (!facts.programFolderWritable) {
        facts.xdgDataHome = Env("XDG_DATA_HOME");
        facts.home = Env("HOME");
        const std::string folder = PerUserListFolder(facts.xdgDataHome, facts.home);
        facts.perUserListExists =
            !folder.empty() && AnythingAt(JoinPath(folder, StationListFileName));
    }
    return ChooseStationListPlaces(facts);
}

namespace {

constexpr std::size_t PieceSize = std::size_t{256} << 10;

std::string SystemError() {
    return errno != 0 ? std::strerror(errno) : "read error";
}

#ifdef _WIN32

// A file open for reading; nobody else may write it meanwhile.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path)
        : file_(_fsopen(path.c_str(), "rb", _SH_DENYWR)) {}
    bool IsOpen() const { return file_ != nullptr; }
    // The file's size, when the system knows it.
    std::optional<std::uint64_t> Size() {
        std::optional<std::uint64_t> size;
        if (std::fseek(file_.get(), 0, SEEK_END) == 0) {
            if (const long end = std::ftell(file_.get()); end >= 0) {
                size = static_cast<std::uint64_t>(end);
            }
        }
        std::rewind(file_.get());
        return size;
    }
    // The bytes read into `buffer`: 0 at the end, -1 when reading failed.
    std::ptrdiff_t Read(char* buffer, std::size_t size) {
        const std::size_t got = std::fread(buffer, 1, size, file_.get());
        return got == 0 && std::ferror(file_.get()) != 0 ? -1 : static_cast<std::ptrdiff_t>(got);
    }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

void AdviseLargePages(std::string&) {}
void ReleaseRoomAfter(const std::string&) {}

#else

// A file open for reading.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path)
        : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    bool IsOpen() const { return file_.Get() >= 0; }
    // The size of a regular file; nothing for a folder, a pipe or a device.
    std::optional<std::uint64_t> Size() const {
        struct stat status {};
        if (::fstat(file_.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(status.st_size);
    }
    // The bytes read into `buffer`: 0 at the end, -1 when reading failed.
    std::ptrdiff_t Read(char* buffer, std::size_t size) const {
        for (;;) {
            const ssize_t got = ::read(file_.Get(), buffer, size);
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    }

  private:
    Descriptor file_;
};

constexpr std::size_t LargePage = std::size_t{2} << 20;

std::uintptr_t PageSize() {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// Asks for large pages behind the deciphered text of a long list: a few
// faults of 2 MiB instead of one for every 4 KiB page, which on a virtual
// machine cost several microseconds each. Only whole aligned large pages
// inside the buffer can be backed that way, so the room is made one large
// page longer: the one that holds the text's end then fits in it.
void AdviseLargePages(std::string& text) {
    if (text.capacity() < LargePage) {
        return;
    }
    text.reserve(text.capacity() + LargePage);
    const std::uintptr_t page = PageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t begin = start & ~(page - 1);
    const std::uintptr_t end = (start + text.capacity()) & ~(page - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// A large page is resident as a whole once written to: the one that holds
// the text's end gives back the pages after it (and after the text's
// terminating NUL), so that the text costs its own size, not up to a large
// page more. Pages given back read as zeros if the room is ever used.
void ReleaseRoomAfter(const std::string& text) {
    if (text.capacity() < LargePage) {
        return;
    }
    const std::uintptr_t page = PageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t begin = (start + text.size() + 1 + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + text.capacity()) & ~(page - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

#endif

// Reads the file at `path` from start to end through one buffer of
// PieceSize: `sized` is told the file's size first when the system knows
// it, then `piece` is given every piece as it comes. Gives the empty text
// once all is read, else why not: the system's error text, or
// TooLargeReason() for a file larger than MaxStationListFileSize.
template <typename Sized, typename Piece>
std::string ReadInPieces(const std::string& path, Sized&& sized, Piece&& piece) {
    errno = 0;
    ReadOnlyFile file(path);
    if (!file.IsOpen()) {
        return SystemError();
    }
    const std::unique_ptr<char[]> buffer(new char[PieceSize]);
    if (const std::optional<std::uint64_t> size = file.Size()) {
        if (*size > MaxStationListFileSize) {
            return TooLargeReason();
        }
        sized(static_cast<std::size_t>(*size));
    }
    std::size_t total = 0;
    for (;;) {
        const std::ptrdiff_t got = file.Read(buffer.get(), PieceSize);
        if (got < 0) {
            return SystemError();
        }
        if (got == 0) {
            return {};
        }
        total += static_cast<std::size_t>(got);
        if (total > MaxStationListFileSize) {
            return TooLargeReason();
        }
        piece(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    }
}

} // namespace

DecipheredFile ReadStationListFile(const std::string& path, std::string_view key) {
    DecipheredFile read;
    std::string text;
    FileDecipherer decipherer(key, text, false);
    read.error = ReadInPieces(
        path, [&](std::size_t size) { decipherer.Reserve(size, AdviseLargePages); },
        [&](std::string_view piece) { decipherer.Feed(piece); });
    if (!read.error.empty()) {
        return read;
    }
    decipherer.Finish();
    ReleaseRoomAfter(text);
    read.read = true;
    read.decrypted.Take(std::move(text), decipherer.Lines());
    return read;
}

StartupList ReadStartupStationList(const StationListPlaces& places, std::string_view key) {
    StartupList list = ReadStartupList(
        places, [key](const std::string& path) { return ReadStationListFile(path, key); });
    if (!list.notice.empty()) {
        std::fprintf(stderr, "%s\n", list.notice.c_str());
    }
    return list;
}

void StationListStore::Replace(const std::string& path, std::string_view content) {
#ifndef _WIN32
    std::vector<std::string> made;
    if (!folder_.empty()) {
        if (const int error = MakePrivateFolders(folder_, made); error != 0) {
            RemoveFolders(made);
            throw std::runtime_error("Cannot create file \"" + path + "\". " +
                                     std::strerror(error));
        }
    }
    try {
        store_.Replace(path, content);
    } catch (...) {
        RemoveFolders(made);
        throw;
    }
#else
    store_.Replace(path, content);
#endif
}

} // namespace tunelark::platform
