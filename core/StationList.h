#pragma once

#include "core/Cipher.h"
#include "core/LineList.h"
#include "core/StationColumn.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

inline constexpr std::string_view StationListFileName = "Tunelark.dll";
// Separator of the fields of a station line: "|¬|" in Windows-1252.
inline constexpr std::string_view FieldSeparator = "\x7C\xAC\x7C";
inline constexpr std::string_view AdEndMarker = "WERBUNG ENDE";
inline constexpr std::string_view StationEndMarker = "SENDER ENDE";
inline constexpr std::string_view StationListMissingMessage =
    "Tunelark.dll not found! Please use the update Button to download the newest Tunelark.ddl "
    "file!";
// Largest station list file that is read; a larger one counts as unreadable.
inline constexpr std::size_t MaxStationListFileSize = std::size_t{256} << 20;
// Why a larger file is not read, for the developer.
std::string TooLargeReason();

// Cuts file content into file lines: CR LF is one break, every other CR and
// LF a break of its own; a break at the very end makes no empty last line; a
// NUL ends the content.
std::vector<std::string_view> SplitFileLines(std::string_view content);

// Where FillStationLists appends: the ad lines and the three index-aligned
// station lists (names for the list box, stream and page addresses).
struct StationTargets {
    LineList& ads;
    StationColumn& names;
    StationColumn& urls;
    StationColumn& webpages;
};

// A station list deciphered and parsed on its own: what tools, tests and the
// update fill before the lists take the window's place. The window keeps the
// same lists as members of its own.
struct StationListData {
    LineList decrypted;
    std::string version; // deciphered line 0
    LineList ads;
    StationColumn names;
    StationColumn urls;
    StationColumn webpages;

    StationTargets Targets() { return {ads, names, urls, webpages}; }
};

// Finds the last "WERBUNG ENDE" (W) and "SENDER ENDE" (S) line, then appends
// lines 2..W-1 to the ad lines and cuts lines W+2..S-1 into stations. Every
// station line appends exactly one entry to each of the three lists: a
// missing field is appended as the empty text, so the lists stay aligned.
// The station lists read their fields in place: they keep a share of
// `decrypted`'s text, never a copy.
void FillStationLists(const LineList& decrypted, const StationTargets& out);

// Given a text buffer before it is written, with room for all of it: may
// add room and ask the system to back it with large pages.
using BufferAdvice = void (*)(std::string& text);

// Deciphers a station list file as it is read, in pieces of any size, into
// `text`: every file line (SplitFileLines) deciphered on its own and
// followed by CR LF, in one pass and one buffer, which is what appending
// each deciphered line to an empty line list gives. A deciphered line ends
// at its first NUL. A line that does not decipher adds only its CR LF; with
// `strict`, a non-empty one ends the work with false instead. How the
// pieces are cut changes nothing.
class FileDecipherer {
  public:
    FileDecipherer(std::string_view key, std::string& text, bool strict);

    // Makes room in the text for a file of `fileSize` bytes, then gives the
    // text to `advise`.
    void Reserve(std::size_t fileSize, BufferAdvice advise);
    // Deciphers the next piece of the file. False once a line failed with
    // `strict`; what follows is then ignored.
    bool Feed(std::string_view piece);
    // Ends the file: its last line ends too.
    bool Finish();
    // The file lines ended so far: the line count of the text.
    std::size_t Lines() const { return lines_; }

  private:
    void LineCharacters(std::string_view run);
    bool Groups(std::string_view groups);
    void EndLine();
    void LineFailed();

    Decipherer decipherer_;
    std::string& text_;
    bool strict_;
    bool failed_ = false;
    bool ended_ = false;    // a NUL ended the content
    bool afterCr_ = false;  // the last character was a CR: an LF next is its pair
    bool lineOpen_ = false; // characters since the last break
    bool lineBad_ = false;
    std::size_t lineStart_ = 0;
    std::size_t keyPos_ = 0;
    std::array<char, 3> group_{}; // a group split between two pieces
    std::size_t groupSize_ = 0;
    std::size_t lines_ = 0;
};

// A station list file as the start-up load takes it: read or not (and why
// not, the system's error text, for the developer and never for a message
// box), and its lines deciphered.
struct DecipheredFile {
    bool read = false;
    std::string error;
    LineList decrypted;
};

// A station list file read whole: its content deciphered as FileDecipherer
// deciphers it, a line that does not decipher giving the empty line.
DecipheredFile DecipherListFile(std::string_view content, std::string_view key);

using MessageFn = std::function<void(std::string_view text)>;

// The start-up load. Empties `decrypted`; when the file was not read shows
// StationListMissingMessage through `message` and gives false. Otherwise
// `decrypted` takes the file's lines, `versionLabel` deciphered line 0
// (empty when there is none), FillStationLists runs and it gives true.
bool LoadStationList(DecipheredFile&& file, const MessageFn& message, LineList& decrypted,
                     std::string& versionLabel, const StationTargets& out);

} // namespace tunelark
