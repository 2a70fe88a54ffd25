#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

// Where and under which name a kept song goes. Titles and station names are
// outside input: whatever they hold, the name stays one plain, visible file
// name inside the kept-songs folder.

// The longest file name (in bytes) of the file systems a music folder lives
// on (ext4, btrfs, xfs, tmpfs; exFAT and NTFS count 255 characters, which
// 255 bytes never exceed).
inline constexpr std::size_t FileNameLimit = 255;

// The folder inside the music folder that kept songs go to.
inline constexpr std::string_view KeptSubfolder = "Tunelark";

// `text` made fit to stand in a file name on any of those file systems and
// to be typed in a shell or shown by a file manager as it reads:
// - invalid UTF-8 bytes, '/', '\\', the characters FAT and NTFS refuse
//   (: * ? " < > |), control characters (C0, DEL, C1) other than white space,
//   and the invisible direction and line-separator marks that can make a
//   name read differently from what it is, each become '_';
// - white space of any kind becomes a space, runs of spaces one space, and
//   spaces and dots at either end go;
// - a first character that a shell or file manager reads specially (a dot:
//   hidden; a dash: an option; '~': the home folder) becomes '_'.
// The result may be empty; it is not cut to any length.
std::string FileNamePart(std::string_view text);

// The longest start of `text` that is at most `bytes` long and ends on a
// UTF-8 character boundary.
std::string_view CutToCharacter(std::string_view text, std::size_t bytes);

// The file name for the `attempt`-th try (1, 2, ...) to keep a song:
// "<title> (<station>).<extension>", then "<title> (<station>) (2).<extension>"
// and so on. Either part may be empty ("<title>.<ext>", "<station>.<ext>";
// "Tunelark.<ext>" with neither). Both go through FileNamePart; the station
// is cut to at most StationNameBytes and the title to what is left, so that
// the whole name, suffix and extension included, stays within
// FileNameLimit. `extension` is one of KeptFormatFor's.
inline constexpr std::size_t StationNameBytes = 100;
std::string KeptFileName(std::string_view title, std::string_view station,
                         std::string_view extension, int attempt = 1);

// Whether two file names are the same when ASCII letters are compared
// without case (as case-insensitive file systems would, for these names).
bool SameFileName(std::string_view a, std::string_view b);

// The first of KeptFileName's names, for attempts 1 to `maxAttempts`, that
// is not the same (SameFileName) as any of `existing`; empty when all are
// taken. The folder's own exclusive create decides in the end; this only
// spares it the names already seen.
std::string FreeKeptFileName(std::string_view title, std::string_view station,
                             std::string_view extension, const std::vector<std::string>& existing,
                             int maxAttempts = 999);

// The listener's music folder: XDG_MUSIC_DIR as `userDirs` (the content of
// ~/.config/user-dirs.dirs) sets it, else "<home>/Music". The value must be
// written as that file's format allows: "$HOME/<path>" or "/<path>" in
// double quotes, backslash escapes allowed; the last setting counts. A value
// of another form (relative, "~", "${HOME}", another variable), one with a
// "." or ".." part or a control character, and "$HOME" alone (which means
// the folder is not used) give the default. Empty when `home` is not an
// absolute path.
std::string MusicFolder(std::string_view userDirs, std::string_view home);

// How the stream's audio is kept, by the engine's codec name for it
// (libavcodec's: "mp3", "aac", "vorbis", "opus", "flac", ...).
struct KeptFormat {
    // How the container carries the title, artist and station.
    enum class Tags {
        Id3v2,          // an ID3v2 tag before the audio (MP3, MPEG audio, ADTS AAC)
        VorbisComments, // the stream's comment header (Vorbis and Opus in Ogg, FLAC)
        Matroska,       // Matroska's tags
    };
    std::string extension; // without the dot; the container follows from it
    Tags tags = Tags::Matroska;

    bool operator==(const KeptFormat&) const = default;
};
// Each codec keeps its own container: MP3 as .mp3, AAC as ADTS .aac, Vorbis
// as .ogg, Opus as .opus, FLAC as .flac; any other codec in Matroska (.mka),
// which takes them all.
KeptFormat KeptFormatFor(std::string_view codec);

// One tag of a kept file, named as the container's writer (libavformat's)
// takes it.
struct KeptTag {
    std::string key;
    std::string value;

    bool operator==(const KeptTag&) const = default;
};
// The tags of a kept song: the stream title split the way stations write
// it ("<artist> - <title>", at the first " - ", when both sides have text;
// else all of it is the title), and the station's name, each bounded and
// without control characters. The station goes where the container has a
// place for it: ID3v2's TRSN (internet radio station name), a STATION field
// in Vorbis comments and Matroska tags. Empty parts give no tag.
std::vector<KeptTag> KeptTags(const KeptFormat& format, std::string_view streamTitle,
                              std::string_view station);

} // namespace tunelark
