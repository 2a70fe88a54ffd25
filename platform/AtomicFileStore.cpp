/*
 * Replaces a file's content as a whole, so that a failure before the swap leaves the old file in
 * place and throws std::runtime_error. Windows leaves the swap to QSaveFile. Elsewhere TempFile
 * holds a new file that is written, synced and closed, then renamed over the target, after which
 * the directory is synced.
 */
#include "platform/AtomicFileStore.h"

#include <stdexcept>

#ifdef _WIN32
#include <QSaveFile>
#include <QString>
#else
#include <cerrno>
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
    // A short write skips commit, and without commit QSaveFile leaves the target as it was.
    if (file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.commit()) {
        Fail("Cannot write file", path, file.errorString().toStdString());
    }
}

#else

namespace {

// Owns the temporary file until it has been renamed over the target.
class TempFile {
  public:
    // The name lies beside the target because rename cannot cross file systems. mkostemp writes
    // the name it chose back into name_.
    explicit TempFile(const std::string& target) : name_(target + ".XXXXXX") {
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    }
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    int Close() {
        const int rc = ::close(fd_);
        // Cleared even when close fails, so that the destructor cannot close a descriptor number
        // that has since been reused.
        fd_ = -1;
        return rc;
    }
    void Renamed() { renamed_ = true; }

  private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
};

std::string ErrnoText() {
    return std::strerror(errno);
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than asked for; the rest goes round again.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// So that the rename itself survives a power loss; failure here loses
// nothing that was not lost before, so it is not reported.
void SyncDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    // "state" gives ".", "/state" gives "/" and "/a/b" gives "/a".
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void AtomicFileStore::Replace(const std::string& path, std::string_view content) {
    TempFile temp(path);
    if (temp.Fd() < 0) {
        Fail("Cannot create file", path, ErrnoText());
    }
    // mkostemp creates the file with mode 0600, so an existing regular file's mode is carried
    // over: 0640 stays 0640.
    struct stat old {};
    const mode_t mode =
        ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644;
    // The data must reach the disk before the rename, or a power loss could leave the target's
    // name on incomplete content.
    if (::fchmod(temp.Fd(), mode) != 0 || !WriteAll(temp.Fd(), content) ||
        ::fsync(temp.Fd()) != 0 || temp.Close() != 0) {
        // errno is read before the throw unwinds temp, whose close and unlink could change it.
        Fail("Cannot write file", path, ErrnoText());
    }
    if (::rename(temp.Name().c_str(), path.c_str()) != 0) {
        Fail("Cannot create file", path, ErrnoText());
    }
    temp.Renamed();
    SyncDirectory(path);
}

#endif

} // namespace tunelark::platform
