#pragma once

#include "core/DesktopState.h"
#include "platform/state/DesktopFiles.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tunelark::platform {

// Writes the state and the history on a thread of its own, so that the GUI
// thread never waits on the disk (a flush can take long on a busy disk).
// States are coalesced: while one is written, only the newest one asked for
// waits, and it is written next. History lines are written in order; a
// stream that changes its title faster than the disk keeps up loses the
// oldest waiting lines beyond MaxWaitingLines. The first failure goes to
// `report` (on the writer's thread), later ones nowhere, and the program
// goes on. The destructor writes what waits, then ends the thread.
class DesktopFilesWriter {
  public:
    static constexpr std::size_t MaxWaitingLines = 64;

    DesktopFilesWriter(DesktopPlaces places, ReportFn report);
    ~DesktopFilesWriter();
    DesktopFilesWriter(const DesktopFilesWriter&) = delete;
    DesktopFilesWriter& operator=(const DesktopFilesWriter&) = delete;

    // Any thread; returns at once.
    void Save(const DesktopState& state);
    void Append(std::string line);

    // Waits until everything asked for so far is written (for tests and the
    // end of the program).
    void Flush();

  private:
    void Run();

    const DesktopPlaces places_;
    const ReportFn report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<DesktopState> state_;
    std::deque<std::string> lines_;
    bool busy_ = false;
    bool ending_ = false;
    bool reported_ = false; // writer thread only
    std::thread thread_;    // last: starts once the rest exists
};

} // namespace tunelark::platform
