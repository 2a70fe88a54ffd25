#include "platform/store/StationListLocation.h"

#include "core/StationList.h"
#include "platform/store/AtomicFileStore.h"
#include "platform/store/Descriptor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <QFileInfo>
#include <QString>
#else
#include <cerrno>
#include <cstring>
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
            !folder.empty() && AnythingAt(folder + "/" + std::string(StationListFileName));
    }
    return ChooseStationListPlaces(facts);
}

#ifndef _WIN32
namespace {

class MappedFile {
  public:
    MappedFile(int fd, std::size_t size)
        // Populated at once: one call instead of a page fault per page.
        : data_(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)), size_(size) {}
    ~MappedFile() {
        if (data_ != MAP_FAILED) {
            ::munmap(data_, size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool Mapped() const { return data_ != MAP_FAILED; }
    std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void* data_;
    std::size_t size_;
};

// Asks for large pages behind the deciphered text of a long list: a few
// faults of 2 MiB instead of one for every 4 KiB page, which on a virtual
// machine cost several microseconds each. Only whole aligned large pages
// inside the buffer can be backed that way; the rest stays as it was.
void AdviseLargePages(char* data, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = start & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

} // namespace
#endif

DecipheredFile ReadStationListFile(const std::string& path, std::string_view key) {
#ifndef _WIN32
    // The list is replaced by renaming a new file over it, never rewritten
    // in place, so the mapped file keeps its bytes while it is read.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.Get() >= 0 && ::fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size > 0 &&
        static_cast<std::uint64_t>(status.st_size) <= MaxStationListFileSize) {
        const MappedFile mapped(file.Get(), static_cast<std::size_t>(status.st_size));
        if (mapped.Mapped()) {
            DecipheredFile read;
            read.read = true;
            DecipherFileLines(mapped.Bytes(), key, read.decrypted, AdviseLargePages);
            return read;
        }
    }
#endif
    return DecipherContent(ReadWholeFileWithReason(path), key);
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
