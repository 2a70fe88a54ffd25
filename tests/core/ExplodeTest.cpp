/*
 * Checks how a text is cut at a separator, with one table of cases that feeds two tests. Pieces
 * runs each row through Explode with the row's own limit and compares the whole array.
 * FieldReadInPlace takes the same rows without the limit and holds ExplodeField to what Explode
 * gives, so the two ways of reading cannot drift apart. A new row is therefore checked twice.
 */
#include "core/Explode.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

using tunelark::Explode;
using tunelark::TStringDynArray;

namespace {

// Three bytes, the middle one no valid UTF-8 on its own, so the separator has to be matched by
// bytes, not by characters.
const std::string S = "\x7C\xAC\x7C";

struct ExplodeCase {
    const char* name;
    std::string separator;
    std::string text;
    std::int32_t limit;
    TStringDynArray pieces;
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const ExplodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExplodeTable : public testing::TestWithParam<ExplodeCase> {};

TEST_P(ExplodeTable, Pieces) {
    const auto& c = GetParam();
    EXPECT_EQ(Explode(c.separator, c.text, c.limit), c.pieces);
}

// A single piece read in place is the piece that Explode without a limit
// gives, and the empty text past the last one.
TEST_P(ExplodeTable, FieldReadInPlace) {
    const auto& c = GetParam();
    // The row's limit is left out: limit1 expects one uncut piece in the test above, but here its
    // text gives "a", "b" and "c".
    const TStringDynArray pieces = Explode(c.separator, c.text, 0);
    // Two indexes past the end are read as well: nul_ends_text has two pieces, so 2 and 3 must
    // give empty text although a "c" follows the NUL.
    for (std::size_t i = 0; i < pieces.size() + 2; ++i) {
        const std::string expected = i < pieces.size() ? pieces[i] : std::string();
        EXPECT_EQ(tunelark::ExplodeField(c.separator, c.text, i), expected) << "piece " << i;
    }
}

// With a limit the last piece keeps the rest uncut: limit 2 gives "a" and then "b" + S + "c". A
// separator at the very end opens no further piece.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExplodeTable,
    testing::Values(
        ExplodeCase{"empty_text", S, "", 0, {}}, ExplodeCase{"empty_text_limit", S, "", 3, {}},
        ExplodeCase{"negative_limit", S, "a" + S + "b", -1, {}},
        ExplodeCase{"empty_separator", "", "abc", 0, {"abc"}},
        ExplodeCase{"empty_separator_limit", "", "abc", 5, {"abc"}},
        ExplodeCase{
            "empty_separator_keeps_nul", "", std::string("a\0b", 3), 0, {std::string("a\0b", 3)}},
        ExplodeCase{"three", S, "a" + S + "b" + S + "c", 0, {"a", "b", "c"}},
        ExplodeCase{"limit1", S, "a" + S + "b" + S + "c", 1, {"a" + S + "b" + S + "c"}},
        ExplodeCase{"limit2", S, "a" + S + "b" + S + "c", 2, {"a", "b" + S + "c"}},
        ExplodeCase{"limit3", S, "a" + S + "b" + S + "c", 3, {"a", "b", "c"}},
        ExplodeCase{"limit9", S, "a" + S + "b" + S + "c", 9, {"a", "b", "c"}},
        ExplodeCase{"separator_last", S, "a" + S, 0, {"a"}},
        ExplodeCase{"separator_first", S, S + "a", 0, {"", "a"}},
        ExplodeCase{"two_in_a_row", S, "a" + S + S + "b", 0, {"a", "", "b"}},
        ExplodeCase{"separator_alone", S, S, 0, {""}},
        ExplodeCase{"separator_twice", S, S + S, 0, {"", ""}},
        ExplodeCase{"no_separator", S, "abc", 0, {"abc"}},
        ExplodeCase{"shorter_than_separator", S, "|", 0, {"|"}},
        ExplodeCase{"no_overlap", "xx", "xxxy", 0, {"", "xy"}},
        ExplodeCase{"nul_ends_text",
                    S,
                    std::string("a") + S + std::string("b\0", 2) + S + "c",
                    0,
                    {"a", "b"}},
        ExplodeCase{"nul_first", S, std::string("\0a", 2), 0, {}},
        ExplodeCase{"partial_separator_bytes",
                    S,
                    "a|\xAC"
                    "b",
                    0,
                    {"a|\xAC"
                     "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
