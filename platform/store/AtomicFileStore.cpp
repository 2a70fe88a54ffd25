#include "platform/store/AtomicFileStore.h"
#include "platform/store/Descriptor.h"

#include <stdexcept>

#ifdef _WIN32
#include <QSaveFile>
#include <QString>
#else
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tunelark::platform {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, const std::string& reason) {
    throw std::runtime_error(std::string(what) + " \"" + path + "\". " + reason);
}

} // namespace

#ifdef _WIN32

void AtomicFileStore::Replace(const std::string& path, std::string_view content) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        Fail("Cannot create file", path, file.errorString().toStdString());
    }
    if (file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.commit()) {
        Fail("Cannot write file", path, file.errorString().toStdString());
    }
}

#else

namespace {

// Owns the temporary file: closes it and removes its name at the end unless
// the name was moved onto the target. After a swap the name holds the old
// file, which then goes too.
class TempFile {
  public:
    TempFile(const FileSystemCalls& calls, const std::string& target)
        : calls_(calls), name_(target + ".XXXXXX") {
        fd_ = calls_.makeTemp(name_.data());
        named_ = fd_ >= 0;
    }
    ~TempFile() {
        if (fd_ >= 0) {
            calls_.close(fd_);
        }
        if (named_) {
            calls_.unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const char* Name() const { return name_.c_str(); }
    int Close() {
        const int rc = calls_.close(fd_);
        fd_ = -1;
        return rc;
    }
    void Moved() { named_ = false; }

  private:
    const FileSystemCalls& calls_;
    std::string name_;
    int fd_ = -1;
    bool named_ = false;
};

std::string ErrnoText(int error = errno) {
    return std::strerror(error);
}

bool WriteAll(const FileSystemCalls& calls, int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = calls.write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder, so that the move itself survives a power loss. Gives
// the errno of a failure that may lose the move (EIO, ENOSPC, EDQUOT), else
// 0: a folder that cannot be opened for reading, or a file system that does
// not flush folders, is no fault of the store's.
int SyncFolder(const FileSystemCalls& calls, const std::string& path) {
    const Descriptor folder(calls.openFolder(FolderOf(path).c_str()));
    if (folder.Get() < 0 || calls.syncFolder(folder.Get()) == 0) {
        return 0;
    }
    const int error = errno;
    return error == EIO || error == ENOSPC || error == EDQUOT ? error : 0;
}

} // namespace

FileSystemCalls FileSystemCalls::System() {
    FileSystemCalls calls;
    calls.makeTemp = [](char* pattern) { return ::mkostemp(pattern, O_CLOEXEC); };
    calls.chmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
    calls.write = [](int fd, const void* data, std::size_t size) {
        return ::write(fd, data, size);
    };
    calls.syncFile = [](int fd) { return ::fsync(fd); };
    calls.close = [](int fd) { return ::close(fd); };
    calls.exchange = [](const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
#else
        (void)from;
        (void)to;
        errno = ENOSYS;
        return -1;
#endif
    };
    calls.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    calls.openFolder = [](const char* folder) {
        return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    calls.syncFolder = [](int fd) { return ::fsync(fd); };
    calls.unlink = [](const char* path) { return ::unlink(path); };
    return calls;
}

void AtomicFileStore::Replace(const std::string& path, std::string_view content) {
    TempFile temp(calls_, path);
    if (temp.Fd() < 0) {
        Fail("Cannot create file", path, ErrnoText());
    }
    struct stat entry {};
    const bool oldThere = ::lstat(path.c_str(), &entry) == 0;
    // An old file's mode is kept, but never one that locks its owner out:
    // the next start must read what this store wrote.
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? ((old.st_mode & 07777) | S_IRUSR | S_IWUSR)
                            : 0644;
    if (calls_.chmod(temp.Fd(), mode) != 0 || !WriteAll(calls_, temp.Fd(), content) ||
        calls_.syncFile(temp.Fd()) != 0 || temp.Close() != 0) {
        Fail("Cannot write file", path, ErrnoText());
    }
    // Swapping rather than renaming keeps the old file, under the temporary
    // name, until the folder has been flushed, so that a failed flush can
    // still put it back. Only files and links are swapped: a folder in the
    // file's place is left to the rename, which fails on it. Where the file
    // system cannot swap, or the old file has just gone, the store renames.
    bool swapped = false;
    if (oldThere && (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))) {
        if (calls_.exchange(temp.Name(), path.c_str()) == 0) {
            swapped = true;
        } else if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
            Fail("Cannot create file", path, ErrnoText());
        }
    }
    if (!swapped) {
        if (calls_.rename(temp.Name(), path.c_str()) != 0) {
            Fail("Cannot create file", path, ErrnoText());
        }
        temp.Moved();
    }
    const int error = SyncFolder(calls_, path);
    if (error == 0) {
        return;
    }
    // The move may not be on the disk. Put the old state back and report;
    // where that cannot be done the new file stays, complete, and the store
    // counts as done, since reporting would claim the old content.
    if (swapped ? calls_.exchange(temp.Name(), path.c_str()) == 0
                : !oldThere && calls_.unlink(path.c_str()) == 0) {
        Fail("Cannot write file", path, ErrnoText(error));
    }
}

#endif

} // namespace tunelark::platform
