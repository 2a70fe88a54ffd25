#pragma once

// The program's own files besides the station list: the state (volume, last
// station) and the title history in the state folder, the settings in the
// config folder (core/DesktopState.h, core/TitleHistory.h, core/Settings.h
// say what they hold). Plain files, no Qt: reading them at start maps no
// library that the start does not map already.

#include "core/DesktopState.h"
#include "core/Settings.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tunelark::platform {

struct DesktopPlaces {
    std::string stateFolder; // empty: no usable folder (no HOME); nothing is kept
    std::string stateFile;
    std::string historyFile;
    std::string settingsFile; // empty: no usable folder; the defaults hold
};

// From XDG_STATE_HOME, XDG_CONFIG_HOME and HOME. Touches nothing.
DesktopPlaces LocateDesktopFiles();
// The same for given folders (for tests and callers that know better).
DesktopPlaces DesktopPlacesIn(const std::string& stateFolder, const std::string& configFolder);

// A whole small file, or why not. Only a regular file is read (a FIFO or a
// device in its place is never waited on), and only up to `limit` bytes.
struct BoundedRead {
    std::optional<std::string> bytes;
    bool missing = false; // there is no file: no reason to complain
    std::string error;    // why there are no bytes otherwise
};
BoundedRead ReadBoundedFile(const std::string& path, std::size_t limit);

// Where a line for the listener goes (standard error unless a test says).
// It may be called on any thread.
using ReportFn = std::function<void(const std::string& line)>;
ReportFn StandardErrorReport();
// Passes on the first line only, from whichever copy and thread: the state's
// load and its writer share one, so that a state folder that cannot be made
// costs one line a run, not one at start and more at each write.
ReportFn FirstLineOnly(ReportFn report);

// The state at start: the defaults when the file is missing, and when it
// cannot be read or used, with one line to `report` saying so.
DesktopState LoadDesktopState(const DesktopPlaces& places, const ReportFn& report);

// The settings at start: the defaults when the file is missing; what in it
// was passed over goes to `report` in one line.
Settings LoadSettings(const DesktopPlaces& places, const ReportFn& report);

// Writes the state as the station list is stored (temporary file, flushed,
// renamed), making the state folder (mode 700) when it is missing. Throws
// std::runtime_error with the reason. Blocks on the disk: call it off the
// GUI thread (DesktopFilesWriter does).
void SaveDesktopState(const DesktopPlaces& places, const DesktopState& state);

// The local time now as the history writes it (TitleHistory's HistoryTime).
std::string LocalHistoryTime();

// Appends a history line (TitleHistory's HistoryLine), rewriting the file
// with its newest lines when it would grow beyond its bound. The first line
// makes the file (mode 600) the way the state is written. Throws
// std::runtime_error with the reason. Blocks on the disk, as above.
void AppendHistory(const DesktopPlaces& places, std::string_view line);

} // namespace tunelark::platform
