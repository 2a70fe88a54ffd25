#pragma once

// The kept-songs folder, <music folder>/Tunelark, on Linux. Every file in it
// is reached through the folder's own descriptor, opened once without
// following a symbolic link: whatever the names and titles hold, nothing is
// read, written or removed outside it, and no name is ever replaced.
//
// A song reaches its final name only complete: it is written under a
// hidden staging name (".tunelark-keep-<random>.<ext>", made exclusively),
// then copied into an unnamed file (O_TMPFILE) that is flushed to the disk
// and linked in under a free name. File systems without unnamed files get a
// second hidden name and a rename that replaces nothing. A crash, a stop or
// a full disk leaves at worst a hidden staging file, which a later run
// removes (RemoveStale).
//
// Every call touches the disk: never on the GUI thread.

#include "core/KeepReport.h"
#include "platform/store/Descriptor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform {

// Why a step failed, for the listener (KeepReport's problem and detail).
struct KeptFolderError {
    KeepProblem problem = KeepProblem::None;
    std::string detail;

    explicit operator bool() const { return problem != KeepProblem::None; }
};

// The problem an errno value of a write or create stands for; `detail` gets
// the system's words for it.
KeptFolderError ErrorOf(int error);

class KeptFolder {
  public:
    // The prefix of staging files: hidden, and ours alone.
    static constexpr std::string_view StagingPrefix = ".tunelark-keep-";

    struct Options {
        // Off: unnamed files are not tried (as on file systems without them).
        bool unnamedFiles = true;
    };

    // Opens <musicFolder>/Tunelark for writing, making the music folder and
    // it when missing. The music folder may be a symbolic link (the
    // listener's choice); Tunelark/ itself may not. Null with `error` set
    // when it cannot.
    static std::unique_ptr<KeptFolder> Open(const std::string& musicFolder, KeptFolderError& error);
    static std::unique_ptr<KeptFolder> Open(const std::string& musicFolder, Options options,
                                            KeptFolderError& error);

    // The folder's path, for messages and the file manager.
    const std::string& Path() const { return path_; }

    // Makes an empty staging file for a stream kept as `extension` (one of
    // KeptFormatFor's); gives its name.
    std::optional<std::string> CreateStaging(std::string_view extension, KeptFolderError& error);
    // The path under which another component (the audio engine) opens the
    // staging file `name` in this very folder, even if the folder was
    // renamed since it was opened. It ends in the file's extension.
    std::string PathFor(const std::string& name) const;
    // Opens staging file `name` for reading, never through a symbolic link;
    // invalid when it cannot.
    Descriptor OpenStaging(const std::string& name) const;
    // Removes staging file `name`.
    void RemoveStaging(const std::string& name) const;
    // Removes the staging files last written before `before`: what runs
    // that ended while writing left. Gives how many.
    int RemoveStale(std::chrono::system_clock::time_point before) const;

    // Writes a kept song. `write` fills the open, empty file it is given
    // and returns no error when it did; it may be called a second time
    // (for a second way to name the file) and must then write the same
    // again. The file is flushed to the disk and named
    // KeptFileName(title, station, extension, n) for the first n from 1 to
    // 999 whose name (ignoring the case of ASCII letters) is free, never
    // replacing anything; gives that name.
    using Writer = std::function<KeptFolderError(int fd)>;
    std::optional<std::string> Publish(const std::string& title, const std::string& station,
                                       std::string_view extension, const Writer& write,
                                       KeptFolderError& error) const;

  private:
    KeptFolder(Descriptor folder, std::string path, Options options);

    std::optional<std::string> PublishUnnamed(const std::string& title, const std::string& station,
                                              std::string_view extension, const Writer& write,
                                              KeptFolderError& error, bool& unsupported) const;
    std::optional<std::string> PublishRenamed(const std::string& title, const std::string& station,
                                              std::string_view extension, const Writer& write,
                                              KeptFolderError& error) const;
    // Tries free names in turn with `name` (0 when it took a name, else the
    // errno value); gives the name taken.
    std::optional<std::string> TakeName(const std::string& title, const std::string& station,
                                        std::string_view extension,
                                        const std::function<int(const std::string&)>& name,
                                        KeptFolderError& error) const;

    Descriptor folder_;
    std::string path_;
    Options options_;
};

} // namespace tunelark::platform
