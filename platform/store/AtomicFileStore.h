#pragma once

#include "core/ListUpdate.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tunelark::platform {

#ifndef _WIN32
// The file-system calls the store makes, one entry per step, so that a test
// can make any one of them fail. Each behaves as the system call it stands
// for: -1 and errno on failure.
struct FileSystemCalls {
    std::function<int(char* pattern)> makeTemp; // mkostemp(pattern, O_CLOEXEC)
    std::function<int(int fd, mode_t mode)> chmod;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> syncFile;
    std::function<int(int fd)> close;
    // Swaps two names at once (renameat2 with RENAME_EXCHANGE); EINVAL or
    // ENOSYS where the file system or the kernel cannot.
    std::function<int(const char* from, const char* to)> exchange;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* folder)> openFolder;
    std::function<int(int fd)> syncFolder;
    std::function<int(const char* path)> unlink;

    // The real calls.
    static FileSystemCalls System();
};
#endif

// Replaces a file by writing a temporary file beside it, flushing it to the
// disk and moving it over the old one: a crash, a kill or a full disk leaves
// the old content or the new one, never a mix. A failure at any step, the
// folder's flush after the move included, leaves the old file as it was
// (where the file system can swap two names; elsewhere a failed folder flush
// keeps the new content and is not reported) and removes the temporary file.
// The file keeps its permissions plus read and write for its owner, so that
// an update repairs a list its owner cannot read; a new file gets 0644. A
// crash may leave a "<name>.XXXXXX" file behind. Safe to call from any
// thread.
class AtomicFileStore final : public FileStore {
  public:
#ifdef _WIN32
    AtomicFileStore() = default;
#else
    AtomicFileStore() : calls_(FileSystemCalls::System()) {}
    explicit AtomicFileStore(FileSystemCalls calls) : calls_(std::move(calls)) {}
#endif
    void Replace(const std::string& path, std::string_view content) override;

#ifndef _WIN32
  private:
    FileSystemCalls calls_;
#endif
};

} // namespace tunelark::platform
