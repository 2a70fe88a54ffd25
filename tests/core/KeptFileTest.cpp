// The kept song's file name, folder and format: names made from hostile
// stream titles, the music folder from user-dirs.dirs, the extension by codec.

#include "core/KeptFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using tunelark::CutToCharacter;
using tunelark::FileNameLimit;
using tunelark::FreeKeptFileName;
using tunelark::KeptFileName;
using tunelark::KeptFormat;
using tunelark::KeptFormatFor;
using tunelark::KeptTag;
using tunelark::KeptTags;
using tunelark::MusicFolder;

// Counts copies, not bytes: 300 copies of a three-byte character are 900 bytes, which matters
// wherever a result is compared with a byte limit.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Every kept name, whatever the title: one visible, valid UTF-8 file name
// within the limit, that neither hides nor reads as an option.
void ExpectPlainName(const std::string& name, const std::string& extension) {
    // Puts the name into the message of each failure below, since most of these checks do not
    // print it themselves.
    SCOPED_TRACE(name);
    EXPECT_LE(name.size(), FileNameLimit);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name.front(), '.');
    EXPECT_NE(name.front(), '-');
    EXPECT_NE(name.front(), ' ');
    EXPECT_EQ(name.find('/'), std::string::npos);
    // Compares the tail of the name with the dot and the extension, so a cut for length must come
    // out of the title or station, never out of the extension. The name has to be at least that
    // long for the subtraction to hold.
    EXPECT_EQ(name.substr(name.size() - extension.size() - 1), "." + extension);
    EXPECT_EQ(CutToCharacter(name, name.size()).size(), name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte at " << i;
        // The C1 controls U+0080 to U+009F are written in UTF-8 as C2 80 to C2 9F. The lead byte
        // has to be looked at too: 0x9B alone is no control, as it is also the middle byte of the
        // character in Cjk.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
        }
    }
    // Valid UTF-8 throughout: a cut anywhere at a boundary gives a prefix
    // that a further cut does not shorten.
    for (std::size_t cut = 0; cut <= name.size(); ++cut) {
        // The first cut may land inside a character and drop its start; the second one, at the
        // prefix's own length, must then find nothing left to drop.
        const auto prefix = CutToCharacter(name, cut);
        ASSERT_EQ(CutToCharacter(prefix, prefix.size()).size(), prefix.size());
    }
}

// A row of a table: a named input and the text it gives.
struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

std::string CaseName(const testing::TestParamInfo<TextCase>& info) {
    return info.param.name;
}

class HostileTitleTable : public testing::TestWithParam<TextCase> {};

// The station and extension are the same for all rows, so only the title varies. The exact name is
// checked first, then the rules that hold for any name, which also catches an expected text that
// itself breaks them.
TEST_P(HostileTitleTable, BecomesAPlainNameInsideTheFolder) {
    const auto& c = GetParam();
    const std::string name = KeptFileName(c.input, "Lab FM", "mp3");
    EXPECT_EQ(name, c.expected);
    ExpectPlainName(name, "mp3");
}

const std::string Cjk = "\xE6\x9B\xB2"; // 曲, three bytes

// White space, line breaks included, shrinks to one blank and is trimmed at the ends; what a name
// must not hold becomes "_". In "../../x" the first dot and both slashes are replaced, the other
// dots stay: "_._.._x". A valid but unwanted character gives one "_" however many bytes it has,
// while broken UTF-8 gives one for each byte: the three-byte override leaves one, the two bytes of
// overlong_slash leave two. A title with nothing left gives way to the station, then without
// brackets.
INSTANTIATE_TEST_SUITE_P(
    Titles, HostileTitleTable,
    testing::Values(
        TextCase{"plain", "Artist - Song", "Artist - Song (Lab FM).mp3"},
        TextCase{"parent_folders", "../../x", "_._.._x (Lab FM).mp3"},
        TextCase{"absolute_path", "/etc/passwd", "_etc_passwd (Lab FM).mp3"},
        // 300 three-byte characters: cut whole characters to what the
        // station part and the extension leave of 255 bytes (242: 80 of them).
        TextCase{"cjk_300", Repeat(Cjk, 300), Repeat(Cjk, 80) + " (Lab FM).mp3"},
        TextCase{"nul", std::string("Bad\0Song", 8), "Bad_Song (Lab FM).mp3"},
        TextCase{"newline", "Artist -\nSong", "Artist - Song (Lab FM).mp3"},
        TextCase{"hidden", ".hidden", "_hidden (Lab FM).mp3"},
        TextCase{"option", "-rf", "_rf (Lab FM).mp3"},
        TextCase{"option_after_spaces", "  --help", "_-help (Lab FM).mp3"},
        TextCase{"home", "~/x", "__x (Lab FM).mp3"}, TextCase{"empty", "", "Lab FM.mp3"},
        TextCase{"only_dots_and_spaces", " . .. ", "Lab FM.mp3"},
        TextCase{"trailing_dot", "AC/DC - T.N.T.", "AC_DC - T.N.T (Lab FM).mp3"},
        TextCase{"tabs_and_runs_of_space", " A \t\t  B ", "A B (Lab FM).mp3"},
        TextCase{"escape_sequence", "\x1B[31mred", "_[31mred (Lab FM).mp3"},
        TextCase{"c1_control", std::string("a\xC2\x9B") + "b", "a_b (Lab FM).mp3"},
        TextCase{"right_to_left_override", "evil\xE2\x80\xAEgpj.exe", "evil_gpj.exe (Lab FM).mp3"},
        TextCase{"line_separator", std::string("a\xE2\x80\xA8") + "b", "a_b (Lab FM).mp3"},
        TextCase{"not_utf8", "Caf\xE9 del Mar", "Caf_ del Mar (Lab FM).mp3"},
        TextCase{"truncated_utf8", "Song \xE6\x9B", "Song __ (Lab FM).mp3"},
        TextCase{"overlong_slash", std::string("a\xC0\xAF") + "b", "a__b (Lab FM).mp3"},
        TextCase{"windows_refuses", "What? Who: <Me>*|\"\\", "What_ Who_ _Me_____ (Lab FM).mp3"},
        // Shell syntax is harmless in a name that no shell ever expands.
        TextCase{"shell_syntax", "$(rm -rf ~) `x` ;&", "$(rm -rf ~) `x` ;& (Lab FM).mp3"},
        TextCase{"accents_kept", "Mot\xC3\xB6rhead - \xC3\x85ska",
                 "Mot\xC3\xB6rhead - \xC3\x85ska (Lab FM).mp3"}),
    CaseName);

// A station of "." has no usable text and counts as missing. When the station leads the name, it
// follows the rules for the first character: the leading "-" of "-Lab FM-" turns into "_", the
// closing one stays.
TEST(KeptFileName, PartsThatAreMissing) {
    EXPECT_EQ(KeptFileName("Song", "", "ogg"), "Song.ogg");
    EXPECT_EQ(KeptFileName("", "", "ogg"), "Tunelark.ogg");
    EXPECT_EQ(KeptFileName("", ".", "ogg"), "Tunelark.ogg");
    EXPECT_EQ(KeptFileName("", "-Lab FM-", "ogg"), "_Lab FM-.ogg");
}

TEST(KeptFileName, LongPartsStayWithinTheLimitWithEverySuffix) {
    const std::string longStation = Repeat("S", 300);
    // The third title is all dots and blanks, so nothing of it is left and the name starts with
    // the overlong station instead.
    for (const std::string& title : {Repeat(Cjk, 300), Repeat("t", 400), Repeat(". ", 200)}) {
        for (const int attempt : {1, 2, 10, 999}) {
            const std::string name = KeptFileName(title, longStation, "opus", attempt);
            ExpectPlainName(name, "opus");
            // The first attempt has no number. From the second on the number must survive the cut,
            // or two attempts with long parts would give the same name.
            if (attempt > 1) {
                EXPECT_NE(name.find(" (" + std::to_string(attempt) + ").opus"), std::string::npos)
                    << name;
            }
        }
    }
    // The station keeps its first StationNameBytes, the title the rest.
    const std::string name = KeptFileName(Repeat("t", 400), longStation, "mp3");
    // Of the 255 bytes, 4 go to ".mp3" and 103 to the station: 100 letters, a blank and two
    // brackets. That leaves 148 for the title, and the name fills the limit exactly.
    EXPECT_EQ(name, Repeat("t", 255 - 4 - 103) + " (" + Repeat("S", 100) + ").mp3");
}

TEST(KeptFileName, ExistingNamesGetANumberIgnoringCase) {
    const std::vector<std::string> existing = {"song (Lab FM).mp3", "Song (Lab FM) (2).MP3",
                                               "Other (Lab FM).mp3"};
    // The plain name is taken by "song (Lab FM).mp3" and number 2 by the entry ending in ".MP3",
    // so 3 is the first free one. The result keeps the case of the title asked for.
    EXPECT_EQ(FreeKeptFileName("Song", "Lab FM", "mp3", existing), "Song (Lab FM) (3).mp3");
    EXPECT_EQ(FreeKeptFileName("Other", "Lab FM", "mp3", existing), "Other (Lab FM) (2).mp3");
    EXPECT_EQ(FreeKeptFileName("New", "Lab FM", "mp3", existing), "New (Lab FM).mp3");
    // Case is folded for ASCII letters only: these are other names.
    EXPECT_EQ(
        FreeKeptFileName("\xC3\xA9t\xC3\xA9", "Lab FM", "mp3", {"\xC3\x89T\xC3\x89 (Lab FM).mp3"}),
        "\xC3\xA9t\xC3\xA9 (Lab FM).mp3");
    // All tries taken: no name.
    std::vector<std::string> full;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        full.push_back(KeptFileName("Song", "Lab FM", "mp3", attempt));
    }
    // The last argument is the number of tries, and the plain name is the first of them. With five
    // names taken, five tries give nothing and a sixth gives "(6)".
    EXPECT_EQ(FreeKeptFileName("Song", "Lab FM", "mp3", full, 5), "");
    EXPECT_EQ(FreeKeptFileName("Song", "Lab FM", "mp3", full, 6), "Song (Lab FM) (6).mp3");
}

TEST(CutToCharacter, EndsOnACharacterBoundary) {
    const std::string text = "a\xC3\xA9" + Cjk + "\xF0\x9F\x8E\xB5"; // a é 曲 🎵: 1+2+3+4 bytes
    // Each pair is the number of bytes asked for and the number kept. Characters end at 1, 3, 6
    // and 10, so asking for 5 keeps 3, and asking for more than there is keeps all 10.
    const std::vector<std::pair<std::size_t, std::size_t>> cuts = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {50, 10}};
    for (const auto& [bytes, kept] : cuts) {
        EXPECT_EQ(CutToCharacter(text, bytes), text.substr(0, kept)) << "cut at " << bytes;
    }
}

class MusicFolderTable : public testing::TestWithParam<TextCase> {};

TEST_P(MusicFolderTable, FromUserDirs) {
    EXPECT_EQ(MusicFolder(GetParam().input, "/home/ann"), GetParam().expected);
}

const std::string Default = "/home/ann/Music";

// A value that cannot be used gives the default, not an error. The last setting decides even when
// it is bad: bad_last_setting does not fall back to the good line before it. Only "$HOME" as a
// whole word is expanded, so "$HOMEWORK" is refused. In the binary row the 18 counts the 15 bytes
// up to the opening quote, the NUL, the 0xFF and the closing quote; without a length the string
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Values, MusicFolderTable,
    testing::Values(
        TextCase{"no_file", "", Default},
        // What xdg-user-dirs-update writes.
        TextCase{"as_written",
                 "# This file is written by xdg-user-dirs-update\n"
                 "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                 "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                 "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
                 "/home/ann/Musik"},
        TextCase{"absolute", "XDG_MUSIC_DIR=\"/data/music/\"\n", "/data/music"},
        TextCase{"nested_and_slashes", "XDG_MUSIC_DIR=\"$HOME//Audio/Music/\"",
                 "/home/ann/Audio/Music"},
        TextCase{"escapes", "XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\" \\$1\"",
                 "/home/ann/My \"Songs\" $1"},
        TextCase{"last_one_counts", "XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\n",
                 "/home/ann/B"},
        TextCase{"indented_crlf", "  XDG_MUSIC_DIR=\"$HOME/Music2\"\r\n", "/home/ann/Music2"},
        TextCase{"commented_out", "#XDG_MUSIC_DIR=\"/data/music\"\n", Default},
        TextCase{"other_key_only", "XDG_MUSIC_DIR_X=\"/x\"\nMY_XDG_MUSIC_DIR=\"/y\"\n", Default},
        TextCase{"relative", "XDG_MUSIC_DIR=\"Music\"", Default},
        TextCase{"tilde", "XDG_MUSIC_DIR=\"~/Music\"", Default},
        TextCase{"braced_variable", "XDG_MUSIC_DIR=\"${HOME}/Music\"", Default},
        TextCase{"other_variable", "XDG_MUSIC_DIR=\"$XDG_DATA_HOME/Music\"", Default},
        TextCase{"longer_variable_name", "XDG_MUSIC_DIR=\"$HOMEWORK\"", Default},
        TextCase{"home_itself_means_unused", "XDG_MUSIC_DIR=\"$HOME/\"", Default},
        TextCase{"parent_folder", "XDG_MUSIC_DIR=\"$HOME/../../etc\"", Default},
        TextCase{"dot_part", "XDG_MUSIC_DIR=\"/data/./music\"", Default},
        TextCase{"root", "XDG_MUSIC_DIR=\"/\"", Default},
        TextCase{"control_character", "XDG_MUSIC_DIR=\"$HOME/a\tb\"", Default},
        TextCase{"unquoted", "XDG_MUSIC_DIR=$HOME/Music", Default},
        TextCase{"unclosed_quote", "XDG_MUSIC_DIR=\"$HOME/Music\n", Default},
        TextCase{"text_after_quote", "XDG_MUSIC_DIR=\"$HOME/Music\" ; rm -rf /", Default},
        TextCase{"bad_last_setting", "XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=A\n", Default},
        TextCase{"binary", std::string("XDG_MUSIC_DIR=\"\0\xFF\"", 18), Default}),
    CaseName);

TEST(MusicFolder, HomeMustBeAnAbsoluteFolder) {
    EXPECT_EQ(MusicFolder("", "/home/ann/"), "/home/ann/Music");
    EXPECT_EQ(MusicFolder("", "ann"), "");
    EXPECT_EQ(MusicFolder("", ""), "");
    EXPECT_EQ(MusicFolder("", "/"), "");
    // The home folder is checked even when the setting does not use it: "/data/music" alone would
    // be accepted, but a home with ".." in it still gives no folder.
    EXPECT_EQ(MusicFolder("XDG_MUSIC_DIR=\"/data/music\"", "/home/../etc"), "");
}

TEST(KeptFormat, EachCodecInItsOwnContainer) {
    using Tags = KeptFormat::Tags;
    // Case is ignored, and a codec outside the known ones goes into Matroska. A known beginning is
    // not enough: "mp3float" is mp3, but "mp3/../../x" gives "mka", so no part of that text
    // reaches the file name.
    const std::vector<std::pair<std::string, KeptFormat>> table = {
        {"mp3", {"mp3", Tags::Id3v2}},
        {"mp3float", {"mp3", Tags::Id3v2}},
        {"mp2", {"mp2", Tags::Id3v2}},
        {"aac", {"aac", Tags::Id3v2}},
        {"AAC", {"aac", Tags::Id3v2}},
        {"vorbis", {"ogg", Tags::VorbisComments}},
        {"opus", {"opus", Tags::VorbisComments}},
        {"flac", {"flac", Tags::VorbisComments}},
        {"aac_latm", {"mka", Tags::Matroska}},
        {"ac3", {"mka", Tags::Matroska}},
        {"", {"mka", Tags::Matroska}},
        {"mp3/../../x", {"mka", Tags::Matroska}},
    };
    for (const auto& [codec, format] : table) {
        EXPECT_EQ(KeptFormatFor(codec), format) << codec;
    }
}

// The title splits at the first " - " when both sides have text; the
// station goes to the container's own place for it; nothing empty is
// written, and no control character gets in.
TEST(KeptTags, TitleArtistAndStationByContainer) {
    struct Row {
        std::string codec;
        std::string title;
        std::string station;
        std::vector<KeptTag> tags;
    };
    // The tags are compared by position, so their order counts: title, artist, station. "Jay-Z" is
    // not split, as its hyphen has no blanks around it, and " - Song" has no artist side, so it
    // stays whole with its leading blank. Control characters are dropped here, not replaced by "_"
    // as in file names.
    const std::vector<Row> table = {
        {"mp3",
         "Artist - Song",
         "Lab FM",
         {{"title", "Song"}, {"artist", "Artist"}, {"TRSN", "Lab FM"}}},
        {"vorbis",
         "A - B - C",
         "Lab FM",
         {{"title", "B - C"}, {"artist", "A"}, {"STATION", "Lab FM"}}},
        {"flac", "Jay-Z - 99 Problems", "", {{"title", "99 Problems"}, {"artist", "Jay-Z"}}},
        {"ac3",
         "  Artist  -  Song  ",
         "Lab FM",
         {{"title", "Song"}, {"artist", "Artist"}, {"STATION", "Lab FM"}}},
        {"aac", "Song only", "Lab FM", {{"title", "Song only"}, {"TRSN", "Lab FM"}}},
        {"mp3", " - Song", "", {{"title", " - Song"}}},
        {"opus", "", "Talk FM", {{"STATION", "Talk FM"}}},
        {"mp3", "", "", {}},
        {"mp3",
         "Line\nbreak - \x1B[2JSong",
         "Tab\tFM",
         {{"title", "[2JSong"}, {"artist", "Linebreak"}, {"TRSN", "TabFM"}}},
    };
    for (const Row& row : table) {
        const std::vector<KeptTag> tags =
            KeptTags(KeptFormatFor(row.codec), row.title, row.station);
        // Stops the test on a different count, as the loop below uses the same index for both
        // lists.
        ASSERT_EQ(tags.size(), row.tags.size()) << row.title;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].key, row.tags[i].key) << row.title;
            EXPECT_EQ(tags[i].value, row.tags[i].value) << row.title;
        }
    }
    // Bounded: a megabyte of title is cut on a character boundary.
    const std::vector<KeptTag> cut = KeptTags(KeptFormatFor("mp3"), Repeat(Cjk, 400000), "");
    // The title has no " - " and the station is empty, so only the title tag is left. Within 1024
    // bytes at most 341 three-byte characters fit, which is 1023.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].value.size(), 1024u);
    EXPECT_EQ(CutToCharacter(cut[0].value, cut[0].value.size()).size(), cut[0].value.size());
}

} // namespace
