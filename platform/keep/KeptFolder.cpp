/*
 * Keeps songs in one folder whose descriptor Open takes once; later calls name files relative to
 * that descriptor, so renaming the folder does not divert them. Recordings go through staging
 * names: CreateStaging makes the file, PathFor and OpenStaging reach it, RemoveStaging and
 * RemoveStale clear it away. Publish lets the caller's writer fill a second file, first trying an
 * unnamed one and falling back to a hidden name that is renamed. Both ways flush the data before
 * TakeName gives the file its visible name, and TakeName moves on to the next candidate when a
 * name turns out to be taken.
 */
#include "platform/keep/KeptFolder.h"

#include "core/KeptFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tunelark::platform {
namespace {

constexpr std::string_view KeptFolderName = KeptSubfolder;

// Two digits a byte, high half first: 0x3A gives "3a", so the eight bytes of a staging name become
// sixteen characters.
std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += Digits[bytes[i] >> 4];
        out += Digits[bytes[i] & 0x0F];
    }
    return out;
}

// A hidden name of ours for a new staging file.
std::string StagingName(std::string_view extension) {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so each round continues after
    // the bytes already there. Any other error ends the loop and leaves the rest zero. The name is
    // still well formed then, and a clash is caught by O_EXCL where the file is made.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            break;
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return std::string(KeptFolder::StagingPrefix) + Hex(bytes, sizeof bytes) + "." +
           std::string(extension);
}

// An extension of KeptFormatFor's table: lower-case letters and digits.
bool PlainExtension(std::string_view extension) {
    // The extension becomes part of file names, so a dot or a slash in it must not pass. "mp3"
    // passes; "MP3", an empty text and anything of nine characters do not.
    return !extension.empty() && extension.size() <= 8 &&
           std::all_of(extension.begin(), extension.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The prefix at the very start excludes ".." and absolute paths, and the ban on slashes keeps the
// name to a single step. ".tunelark-keep-/../x" has the prefix but fails on the slash.
bool IsStagingName(std::string_view name) {
    return name.substr(0, KeptFolder::StagingPrefix.size()) == KeptFolder::StagingPrefix &&
           name.find('/') == std::string_view::npos;
}

// The names in the folder behind `folder`.
std::vector<std::string> Names(int folder) {
    std::vector<std::string> names;
    // Opening "." anew gives the listing its own read position, which a duplicate of `folder`
    // would share, so a later listing still starts at the beginning. closedir closes this
    // descriptor, not the one passed in.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be listed looks empty to the callers: RemoveStale then removes nothing,
    // and TakeName learns of taken names from EEXIST alone.
    if (listing < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Makes every missing folder of the absolute path `path`, following
// symbolic links on the way (the listener's own).
int MakeFolders(const std::string& path) {
    // The search starts at 1 to skip the leading slash. "/home/a/Music" gives "/home", "/home/a"
    // and, once no slash is left, the whole path, after which the loop returns.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // mkdir can report EACCES or EROFS for a folder that already exists, so another error
        // counts only if no folder is there. The code is saved first because stat may overwrite
        // errno. EEXIST passes even for a plain file; the next mkdir, or Open's O_DIRECTORY, then
        // fails on it.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            struct stat info = {};
            if (::stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return error;
            }
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

KeptFolderError ErrorOf(int error) {
    KeptFolderError out;
    out.detail = std::strerror(error);
    // Quota and file-size limits count as a full disk, and missing permission counts as a
    // read-only folder. Zero is no error, so the text strerror has for it is cleared.
    switch (error) {
    case 0:
        out.problem = KeepProblem::None;
        out.detail.clear();
        break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        out.problem = KeepProblem::DiskFull;
        break;
    case EROFS:
    case EACCES:
    case EPERM:
        out.problem = KeepProblem::ReadOnly;
        break;
    default:
        out.problem = KeepProblem::WriteFailed;
        break;
    }
    return out;
}

KeptFolder::KeptFolder(Descriptor folder, std::string path, Options options)
    : folder_(std::move(folder)), path_(std::move(path)), options_(options) {}

std::unique_ptr<KeptFolder> KeptFolder::Open(const std::string& musicFolder,
                                             KeptFolderError& error) {
    return Open(musicFolder, Options{}, error);
}

std::unique_ptr<KeptFolder> KeptFolder::Open(const std::string& musicFolder, Options options,
                                             KeptFolderError& error) {
    // MakeFolders relies on the leading slash, and a relative path would depend on the current
    // directory of the process.
    if (musicFolder.empty() || musicFolder.front() != '/') {
        error = {KeepProblem::NoMusicFolder, {}};
        return nullptr;
    }
    const std::string path = musicFolder + "/" + std::string(KeptFolderName);
    const auto unmade = [&](int code) {
        error = {KeepProblem::FolderUnmade, std::strerror(code)};
        return nullptr;
    };
    if (const int made = MakeFolders(musicFolder); made != 0) {
        return unmade(made);
    }
    // A symbolic link is followed here, unlike below. Tunelark/ is then made and opened relative
    // to this descriptor, so both steps act in the same music folder even if its path changes in
    // between.
    const Descriptor music(::open(musicFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!music.Valid()) {
        return unmade(errno);
    }
    const std::string name(KeptFolderName);
    if (::mkdirat(music.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return unmade(errno);
    }
    Descriptor folder(
        ::openat(music.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid()) {
        // O_NOFOLLOW together with O_DIRECTORY answers a symbolic link with one of these two
        // codes. A plain file under that name gives ENOTDIR as well and is reported the same way.
        if (errno == ELOOP || errno == ENOTDIR) {
            error = {KeepProblem::FolderIsLink, {}};
            return nullptr;
        }
        return unmade(errno);
    }
    error = {};
    // The constructor is private, which make_unique could not reach.
    return std::unique_ptr<KeptFolder>(new KeptFolder(std::move(folder), path, options));
}

std::optional<std::string> KeptFolder::CreateStaging(std::string_view extension,
                                                     KeptFolderError& error) {
    if (!PlainExtension(extension)) {
        error = {KeepProblem::WriteFailed, "no such format"};
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = StagingName(extension);
        // O_EXCL makes the creation fail if the name exists, even as a dangling link, so an
        // existing file is never reused. Only that clash is worth a new random name; other errors
        // would come back and end the loop.
        const int fd = ::openat(folder_.Get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only the name is handed out. The component that writes the stream opens the file itself
        // through PathFor, so this descriptor is not needed any longer.
        if (fd >= 0) {
            ::close(fd);
            error = {};
            return name;
        }
        if (errno != EEXIST) {
            error = ErrorOf(errno);
            return std::nullopt;
        }
    }
    error = {KeepProblem::WriteFailed, std::strerror(EEXIST)};
    return std::nullopt;
}

std::string KeptFolder::PathFor(const std::string& name) const {
    // The folder's descriptor names this very folder; without /proc, its
    // path has to do.
    const std::string proc = ProcPath(folder_.Get());
    struct stat byDescriptor = {};
    struct stat byProc = {};
    // Device and inode together identify a folder, so a /proc that is missing or leads elsewhere
    // fails this test. The result looks like "/proc/self/fd/7/" and the name; it holds only inside
    // this process and while this object keeps the descriptor open.
    if (::fstat(folder_.Get(), &byDescriptor) == 0 && ::stat(proc.c_str(), &byProc) == 0 &&
        byDescriptor.st_dev == byProc.st_dev && byDescriptor.st_ino == byProc.st_ino) {
        return proc + "/" + name;
    }
    return path_ + "/" + name;
}

Descriptor KeptFolder::OpenStaging(const std::string& name) const {
    if (!IsStagingName(name)) {
        return Descriptor();
    }
    return Descriptor(::openat(folder_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

void KeptFolder::RemoveStaging(const std::string& name) const {
    if (IsStagingName(name)) {
        ::unlinkat(folder_.Get(), name.c_str(), 0);
    }
}

int KeptFolder::RemoveStale(std::chrono::system_clock::time_point before) const {
    const auto limit = std::chrono::system_clock::to_time_t(before);
    int removed = 0;
    for (const std::string& name : Names(folder_.Get())) {
        struct stat info = {};
        // The name is tested first, so kept songs are not even looked at. A symbolic link is
        // judged as itself and, not being a regular file, is left alone. Times are compared in
        // whole seconds, and a file from the same second as the limit stays.
        if (!IsStagingName(name) ||
            ::fstatat(folder_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_mtime >= limit) {
            continue;
        }
        if (::unlinkat(folder_.Get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::optional<std::string> KeptFolder::Publish(const std::string& title, const std::string& station,
                                               std::string_view extension, const Writer& write,
                                               KeptFolderError& error) const {
    if (!PlainExtension(extension)) {
        error = {KeepProblem::WriteFailed, "no such format"};
        return std::nullopt;
    }
    if (options_.unnamedFiles) {
        bool unsupported = false;
        std::optional<std::string> name =
            PublishUnnamed(title, station, extension, write, error, unsupported);
        // Only a missing feature leads to the second way. A full disk or a failed write is final
        // here, with `error` already set.
        if (!unsupported) {
            return name;
        }
    }
    return PublishRenamed(title, station, extension, write, error);
}

std::optional<std::string> KeptFolder::PublishUnnamed(const std::string& title,
                                                      const std::string& station,
                                                      std::string_view extension,
                                                      const Writer& write, KeptFolderError& error,
                                                      bool& unsupported) const {
    // Linking an unnamed file in by its descriptor needs /proc.
    if (::access("/proc/self/fd", X_OK) != 0) {
        unsupported = true;
        return std::nullopt;
    }
    // Without O_EXCL, which would forbid linking the file in later. Mode 0666 leaves the song's
    // permissions to the umask. Until the link is made the file has no name, so every early return
    // below drops it just by closing the descriptor.
    const Descriptor file(::openat(folder_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.Valid()) {
        // Kernels and file systems without unnamed files answer with one of these.
        unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        error = ErrorOf(errno);
        return std::nullopt;
    }
    if ((error = write(file.Get()))) {
        return std::nullopt;
    }
    // Flushed before it is named, so that a crash cannot leave a visible song whose data never
    // reached the disk.
    if (::fsync(file.Get()) != 0) {
        error = ErrorOf(errno);
        return std::nullopt;
    }
    const std::string source = ProcPath(file.Get());
    return TakeName(
        title, station, extension,
        [&](const std::string& candidate) {
            // The source is a symbolic link in /proc, and AT_SYMLINK_FOLLOW makes the link go to
            // the open file behind it. linkat never replaces: a name in use gives EEXIST, which
            // sends TakeName to the next one.
            if (::linkat(AT_FDCWD, source.c_str(), folder_.Get(), candidate.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                return 0;
            }
            return errno;
        },
        error);
}

std::optional<std::string> KeptFolder::PublishRenamed(const std::string& title,
                                                      const std::string& station,
                                                      std::string_view extension,
                                                      const Writer& write,
                                                      KeptFolderError& error) const {
    std::string hidden;
    Descriptor file;
    for (int attempt = 0; attempt < 8 && !file.Valid(); ++attempt) {
        hidden = StagingName(extension);
        file = Descriptor(::openat(folder_.Get(), hidden.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.Valid() && errno != EEXIST) {
            error = ErrorOf(errno);
            return std::nullopt;
        }
    }
    if (!file.Valid()) {
        error = ErrorOf(EEXIST);
        return std::nullopt;
    }
    std::optional<std::string> name;
    // Failures from here on do not return directly, because the hidden file has a name and must be
    // removed below. On success that name is already gone.
    if (!(error = write(file.Get()))) {
        if (::fsync(file.Get()) != 0) {
            error = ErrorOf(errno);
        } else {
            name = TakeName(
                title, station, extension,
                [&](const std::string& candidate) {
                    if (::renameat2(folder_.Get(), hidden.c_str(), folder_.Get(), candidate.c_str(),
                                    RENAME_NOREPLACE) == 0) {
                        return 0;
                    }
                    // Everything but EINVAL goes back to TakeName, which goes on after EEXIST and
                    // gives up on the rest.
                    if (errno != EINVAL) {
                        return errno;
                    }
                    // No RENAME_NOREPLACE here: a hard link replaces nothing
                    // either.
                    if (::linkat(folder_.Get(), hidden.c_str(), folder_.Get(), candidate.c_str(),
                                 0) != 0) {
                        return errno;
                    }
                    ::unlinkat(folder_.Get(), hidden.c_str(), 0);
                    return 0;
                },
                error);
        }
    }
    if (!name) {
        ::unlinkat(folder_.Get(), hidden.c_str(), 0);
    }
    return name;
}

std::optional<std::string> KeptFolder::TakeName(const std::string& title,
                                                const std::string& station,
                                                std::string_view extension,
                                                const std::function<int(const std::string&)>& name,
                                                KeptFolderError& error) const {
    // Read once, then extended by each candidate that proves taken. Without that addition
    // FreeKeptFileName would offer the same name again and the loop would not end. If number 1 is
    // free in the list but another program takes it first, `name` gives EEXIST and the next round
    // offers a later number.
    std::vector<std::string> taken = Names(folder_.Get());
    for (;;) {
        std::string candidate = FreeKeptFileName(title, station, extension, taken);
        if (candidate.empty()) {
            error = {KeepProblem::NoFreeName, {}};
            return std::nullopt;
        }
        const int result = name(candidate);
        // Flushing the folder puts the new name itself on the disk; the file's own fsync covers
        // only its contents. The result is not checked, as the song already has its name.
        if (result == 0) {
            ::fsync(folder_.Get());
            error = {};
            return candidate;
        }
        if (result != EEXIST) {
            error = ErrorOf(result);
            return std::nullopt;
        }
        // Taken since the folder was read: the next one.
        taken.push_back(std::move(candidate));
    }
}

} // namespace tunelark::platform
