#pragma once

// What the listener is told about keeping a song: the answer to a press,
// and the outcome once the file is complete or could not be written, as a
// notification and as one line for standard error. Titles and station names
// are outside input: every text is bounded and free of control characters.

#include "core/NowPlaying.h"
#include "core/SongKeeper.h"

#include <string>

namespace tunelark {

// Why a song could not be kept. Playing goes on in every case.
enum class KeepProblem {
    None,          // kept
    NoMusicFolder, // no home folder to find the music folder in
    FolderUnmade,  // the kept-songs folder is missing and cannot be made
    FolderIsLink,  // the kept-songs folder is a symbolic link, or no folder
    ReadOnly,      // the folder cannot be written
    DiskFull,      // no room (or no quota) left on its file system
    NoFreeName,    // every name the song could take is taken
    EngineFailed,  // the audio engine wrote no complete stream
    NothingHeld,   // the stream was gone before it could be written
    WriteFailed,   // any other failure of the file system
};

// One keep, once its file is complete or has failed.
struct KeepReport {
    KeepProblem problem = KeepProblem::None;
    std::string title;   // the stream title; empty for a stream without one
    std::string station; // the station's name; may be empty
    std::string folder;  // the kept-songs folder, as far as it is known
    std::string file;    // the kept file's name in that folder, once kept
    std::string detail;  // the system's words for the failure, if any

    bool Kept() const { return problem == KeepProblem::None; }
    bool operator==(const KeepReport&) const = default;
};

// "Kept: <title>" for a kept song; "Could not keep "<title>": <reason>."
// for one that failed. The title stands for the song: the stream title,
// else the station's name, else "the stream".
std::string KeepLine(const KeepReport& report);

// The notification of the outcome: "Kept: <title>" with the file's name
// and folder; or "Could not keep "<title>"" with the reason.
NotificationText KeepNotice(const KeepReport& report);

// The notification of a press of Keep while `title` plays on `station`.
NotificationText KeepPressNotice(KeepAnswer answer, const std::string& title,
                                 const std::string& station);

// Why a press could not keep anything (one line, for `tunelark --keep`);
// empty when the song or the held audio is being kept (or is kept already).
std::string KeepAnswerError(KeepAnswer answer);

} // namespace tunelark
