/*
 * Pins down how a LineList cuts one string into lines and keeps lines and text in step while the
 * text changes. Lines() reads a list back through Count() and Line(), so a check can set the split
 * beside what Text() returns. The tabled splits build a list once and only read it; the later
 * tests mostly change one through SetText, Append or Clear and read it again. The copy test
 * applies each change to one of two equal lists and then inspects the other.
 */
#include "core/LineList.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>

#include <string>
#include <vector>

using tunelark::LineList;

namespace {

// Stops at Count() because Line() past the end also gives an empty string, which would look like a
// real empty line.
std::vector<std::string> Lines(const LineList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        out.emplace_back(list.Line(i));
    }
    return out;
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class LineListSplit : public testing::TestWithParam<SplitCase> {};

// Only the last empty piece goes: "a\r\n\r\n" cuts into "a", "" and "", of which two lines stay.
// Text() must still return the final break, though it adds no line.
TEST_P(LineListSplit, CutsOnlyAtCrLfAndDropsFinalEmptyPiece) {
    const LineList list(GetParam().text);
    EXPECT_EQ(Lines(list), GetParam().lines);
    EXPECT_EQ(list.Text(), GetParam().text);
    // Reading one past the last line is allowed and gives an empty string, also for the empty
    // list, where this is Line(0).
    EXPECT_EQ(list.Line(list.Count()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LineListSplit,
    testing::Values(SplitCase{"empty", "", {}}, SplitCase{"one_no_break", "a", {"a"}},
                    SplitCase{"one_with_break", "a\r\n", {"a"}},
                    SplitCase{"second_empty", "a\r\n\r\n", {"a", ""}},
                    SplitCase{"lone_break_only", "\r\n", {""}},
                    SplitCase{"lone_cr_and_lf_stay", "a\rb\nc\r\nd", {"a\rb\nc", "d"}},
                    SplitCase{"lf_cr_is_no_pair", "a\n\rb", {"a\n\rb"}},
                    SplitCase{"cr_cr_lf", "a\r\r\nb", {"a\r", "b"}},
                    SplitCase{"empty_middle", "a\r\n\r\nb", {"a", "", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineList, SetTextStopsAtFirstNul) {
    LineList list;
    // The explicit length carries the text past its inner NUL; built from the bare literal, the
    // string would end there before SetText saw it.
    list.SetText(std::string("ab\r\ncd\0ef\r\ngh", 14));
    EXPECT_EQ(list.Text(), "ab\r\ncd");
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"ab", "cd"}));
}

TEST(LineList, LineReadsAtMost4096Bytes) {
    // The line is 904 bytes over the limit. Line(1) must still be "next", so the limit shortens
    // what is read and does not move the start of the following line.
    const std::string longLine(5000, 'x');
    const LineList list(longLine + "\r\nnext");
    EXPECT_EQ(list.Line(0).size(), 4096u);
    EXPECT_EQ(list.Line(1), "next");
    EXPECT_EQ(list.Text().size(), 5000u + 2 + 4); // the text itself is kept whole
}

TEST(LineList, AppendFollowsTextBoxRules) {
    struct Case {
        std::string before;
        std::string appended;
        std::string after;
    };
    // If the old text is empty or ends in CR LF, the new text goes in with a break after it, so
    // "b\r\n" leaves an extra empty line. Otherwise the break goes in front and none follows.
    const std::vector<Case> cases = {
        {"", "a", "a\r\n"},
        {"", "", "\r\n"},
        {"a\r\n", "b", "a\r\nb\r\n"},
        {"a", "b", "a\r\nb"},     // no CR LF at the end: break first, then the text
        {"a\r", "b", "a\r\r\nb"}, // a trailing lone CR is no break
        {"a\r\n", "b\r\nc", "a\r\nb\r\nc\r\n"},
        {"a\r\n", "b\r\n", "a\r\nb\r\n\r\n"},
        {"", std::string("a\r\nb\0c", 6), "a\r\nb\r\n"},
        {"a\r\n", std::string("b\0c", 3), "a\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        // A text handed over (which an empty list takes as its own) and a
        // text copied from.
        for (const bool handedOver : {false, true}) {
            LineList list(c.before);
            if (handedOver) {
                list.Append(std::string(c.appended));
            } else {
                list.Append(std::string_view(c.appended));
            }
            EXPECT_EQ(list.Text(), c.after) << "appending '" << c.appended << "' to '" << c.before
                                            << "'" << (handedOver ? ", handed over" : "");
            // A list built afresh from the expected text gives the reference split, which the
            // appended list has to match.
            EXPECT_EQ(Lines(list), Lines(LineList(c.after))) << "index out of step with the text";
        }
    }
}

TEST(LineList, AppendedMultiLineTextBecomesSeveralLines) {
    LineList list;
    // The text already ends in a break and Append adds another, hence the empty line before "x".
    list.Append("v1\r\nnot read\r\n");
    list.Append("x");
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"v1", "not read", "", "x"}));
}

TEST(LineList, ManyAppendsKeepRandomAccess) {
    LineList list;
    for (int i = 0; i < 10000; ++i) {
        list.Append(std::to_string(i));
    }
    ASSERT_EQ(list.Count(), 10000u);
    EXPECT_EQ(list.Line(0), "0");
    EXPECT_EQ(list.Line(4711), "4711");
    EXPECT_EQ(list.Line(9999), "9999");
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Text(), "");
}

// Copies share their text until one changes: each change, to either side,
// leaves the other as it was.
TEST(LineList, ACopyKeepsItsTextWhateverHappensToTheOriginal) {
    const std::vector<std::pair<const char*, std::function<void(LineList&)>>> changes = {
        {"Append", [](LineList& l) { l.Append("c"); }},
        {"SetText", [](LineList& l) { l.SetText("x\r\ny"); }},
        {"SetText from its own text", [](LineList& l) { l.SetText(l.Line(1)); }},
        {"Clear", [](LineList& l) { l.Clear(); }},
        {"Take", [](LineList& l) { l.Take(std::string("x\r\ny"), 2); }},
    };
    for (const auto& [name, change] : changes) {
        for (const bool changeTheCopy : {false, true}) {
            LineList original("a\r\nb\r\n");
            LineList copy = original;
            LineList& changed = changeTheCopy ? copy : original;
            const LineList& kept = changeTheCopy ? original : copy;
            change(changed);
            EXPECT_EQ(kept.Text(), "a\r\nb\r\n") << name << (changeTheCopy ? " on the copy" : "");
            EXPECT_EQ(Lines(kept), (std::vector<std::string>{"a", "b"})) << name;
        }
    }
    // With no copy holding the old text, SetText is given a piece of the very text it replaces and
    // must still end up with "b".
    LineList list("a\r\nb\r\n");
    list.SetText(list.Line(1));
    EXPECT_EQ(list.Text(), "b");
}

} // namespace
