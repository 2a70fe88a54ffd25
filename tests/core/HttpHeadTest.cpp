// The answer head as the update's HTTP client reads it: status, the headers
// it acts on, the end of the head, and what it does with odd servers. Each
// case is a small answer head with the quirk it shows.
#include "core/HttpHead.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tunelark {
namespace {

struct HeadCase {
    const char* name;
    std::string bytes;
    HttpHeadStep step;
    int status;
    std::optional<std::uint64_t> contentLength = std::nullopt;
    bool location = false;
    bool chunked = false;
    bool close = false;
    std::vector<std::string> cookies = {};
    // Where the body starts; npos for all of `bytes`.
    std::size_t consumed = std::string::npos;
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t MaxLine = 40;
const std::string Lines40 = "X-Long: " + std::string(MaxLine - 8, 'a');

class Head : public testing::TestWithParam<HeadCase> {};

TEST_P(Head, ReadsWhatTheClientActsOn) {
    const HeadCase& c = GetParam();
    const HttpHeadResult r = ReadHttpHead(c.bytes + "body", MaxLine);
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(r.head.status, c.status);
    EXPECT_EQ(r.head.contentLength, c.contentLength);
    EXPECT_EQ(r.head.location, c.location);
    EXPECT_EQ(r.head.chunked, c.chunked);
    EXPECT_EQ(r.head.closeConnection, c.close);
    EXPECT_EQ(r.head.setCookies, c.cookies);
    EXPECT_EQ(r.consumed, c.consumed == std::string::npos ? c.bytes.size() : c.consumed);
}

using S = HttpHeadStep;

INSTANTIATE_TEST_SUITE_P(
    Answers, Head,
    testing::Values(
        HeadCase{"plain_200", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", S::Ended, 200, 4},
        // Bare LF line ends, as some small servers write them.
        HeadCase{"lf_only", "HTTP/1.1 200 OK\nContent-Length: 4\n\n", S::Ended, 200, 4},
        // Only one CR is taken off: "\r\r\n" is no empty line and holds no
        // colon, so the head goes on.
        HeadCase{"double_cr_is_no_end", "HTTP/1.1 200 OK\r\n\r\r\n", S::More, 200},
        HeadCase{"no_reason_phrase", "HTTP/1.0 404\r\n\r\n", S::Ended, 404},
        HeadCase{"status_without_number", "HTTP/1.1 OK\r\n\r\n", S::Ended, -1},
        HeadCase{"status_not_decimal", "HTTP/1.1 2x0 OK\r\n\r\n", S::Ended, -1},
        HeadCase{"status_signed", "HTTP/1.1 +200 OK\r\n\r\n", S::Ended, -1},
        // Only a blank separates: two of them leave an empty code, a tab none.
        HeadCase{"status_after_two_blanks", "HTTP/1.1  200 OK\r\n\r\n", S::Ended, -1},
        HeadCase{"status_after_tab", "HTTP/1.1\t200 OK\r\n\r\n", S::Ended, -1},
        HeadCase{"status_nine_digits", "HTTP/1.1 999999999 X\r\n\r\n", S::Ended, 999999999},
        HeadCase{"status_ten_digits", "HTTP/1.1 0000000200 X\r\n\r\n", S::Ended, -1},
        HeadCase{"not_http_at_all", "hello there\r\n\r\n", S::Ended, -1},
        // The first line is the status line even when it is empty.
        HeadCase{"empty_status_line", "\r\n\r\n", S::Ended, -1},
        // "100 Continue" is passed over: its Location and length go, its
        // cookies and its close stay.
        HeadCase{"continue_then_200",
                 "HTTP/1.1 100 Continue\r\nLocation: /x\r\nContent-Length: 9\r\n"
                 "Set-Cookie: a=1\r\nConnection: close\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nSet-Cookie: b=2\r\n\r\n",
                 S::Ended,
                 200,
                 std::nullopt,
                 false,
                 false,
                 true,
                 {"a=1", "b=2"}},
        // Other 1xx answers end the head: they are not passed over.
        HeadCase{"early_hints_ends_the_head",
                 "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
                 S::Ended,
                 103,
                 std::nullopt,
                 false,
                 false,
                 false,
                 {},
                 40},
        HeadCase{"names_without_case_blanks_around",
                 "HTTP/1.1 200 OK\r\ncontent-LENGTH \t:\t 12 \t\r\n\r\n", S::Ended, 200, 12},
        HeadCase{"last_length_counts",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n", S::Ended, 200,
                 7},
        // A later invalid length clears an earlier valid one.
        HeadCase{"invalid_length_clears",
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5x\r\n\r\n", S::Ended,
                 200},
        HeadCase{"length_signed", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", S::Ended, 200},
        HeadCase{"length_negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", S::Ended, 200},
        HeadCase{"length_empty", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", S::Ended, 200},
        HeadCase{"length_two_numbers", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", S::Ended,
                 200},
        HeadCase{"length_zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", S::Ended, 200, 0},
        HeadCase{"length_18_digits",
                 "HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999\r\n\r\n", S::Ended, 200,
                 999999999999999999u},
        // The bound counts digits, leading zeros too: 19 of them are no length.
        HeadCase{"length_19_digits",
                 "HTTP/1.1 200 OK\r\nContent-Length: 0000000000000000007\r\n\r\n", S::Ended, 200},
        // The same header on a line that starts with a blank: no folding,
        // it counts as a header line of its own.
        HeadCase{"indented_line_is_a_header",
                 "HTTP/1.1 200 OK\r\nX-A: b\r\n Content-Length: 9\r\n\r\n", S::Ended, 200, 9},
        HeadCase{"line_without_colon_ignored",
                 "HTTP/1.1 200 OK\r\nContent-Length 9\r\ngarbage\r\n\r\n", S::Ended, 200},
        HeadCase{"location_blank_does_not_count", "HTTP/1.1 200 OK\r\nLocation:   \r\n\r\n",
                 S::Ended, 200},
        HeadCase{"location_stays_once_seen", "HTTP/1.1 200 OK\r\nLocation: /x\r\nLocation:\r\n\r\n",
                 S::Ended, 200, std::nullopt, true},
        HeadCase{"chunked_among_codings",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", S::Ended, 200,
                 std::nullopt, false, true},
        // Only the lower-case word counts, also inside another word.
        HeadCase{"chunked_upper_case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n",
                 S::Ended, 200},
        HeadCase{"chunked_inside_a_word", "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunkedx\r\n\r\n",
                 S::Ended, 200, std::nullopt, false, true},
        HeadCase{"proxy_connection_close", "HTTP/1.1 200 OK\r\nProxy-Connection:  Close \r\n\r\n",
                 S::Ended, 200, std::nullopt, false, false, true},
        // The whole value is compared: a list that names close is no close.
        HeadCase{"connection_list_with_close",
                 "HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n\r\n", S::Ended, 200},
        HeadCase{"cookies_in_order_trimmed",
                 "HTTP/1.1 404 Not Found\r\nset-cookie:a=1; Path=/ \r\nSet-Cookie2:\tc=3\r\n"
                 "Set-Cookie:\r\n\r\n",
                 S::Ended,
                 404,
                 std::nullopt,
                 false,
                 false,
                 false,
                 {"a=1; Path=/", "c=3", ""}},
        // The limit counts a line without its CR LF.
        HeadCase{"line_at_the_limit", "HTTP/1.1 200 OK\r\n" + Lines40 + "\r\n\r\n", S::Ended, 200},
        HeadCase{"line_over_the_limit",
                 "HTTP/1.1 200 OK\r\n" + Lines40 + "a\r\nX: y\r\n\r\n",
                 S::TooLong,
                 200,
                 std::nullopt,
                 false,
                 false,
                 false,
                 {},
                 17 + 43},
        HeadCase{"status_line_over_the_limit", "HTTP/1.1 200 " + std::string(28, 'a') + "\r\n",
                 S::TooLong, -1},
        // A server that closes inside the head: the cut line is not read.
        HeadCase{"cut_inside_a_line",
                 "HTTP/1.1 200 OK\r\nContent-Le",
                 S::More,
                 200,
                 std::nullopt,
                 false,
                 false,
                 false,
                 {},
                 17}),
    [](const auto& info) { return std::string(info.param.name); });

// After the head only the length of a line matters: a chunked body's
// trailer is not read, but a trailer line over the limit still fails.
TEST(HttpHeadReader, LinesAfterTheHeadAreTrailers) {
    HttpHeadReader reader(MaxLine);
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"}) {
        reader.Line(line);
    }
    ASSERT_TRUE(reader.Ended());
    EXPECT_EQ(reader.Line("Set-Cookie: late=1\r\n"), HttpHeadStep::Trailer);
    EXPECT_EQ(reader.Line("\r\n"), HttpHeadStep::Trailer);
    EXPECT_EQ(reader.Line(Lines40 + "a\r\n"), HttpHeadStep::TooLong);
    EXPECT_EQ(reader.LastLineLength(), MaxLine + 1);
    EXPECT_TRUE(reader.Head().setCookies.empty());
    EXPECT_TRUE(reader.Head().chunked);
}

TEST(ReadDecimal, DigitsWithinTheBoundAndTheRange) {
    EXPECT_EQ(ReadDecimal("0", 1), 0u);
    EXPECT_EQ(ReadDecimal("007", 3), 7u);
    EXPECT_EQ(ReadDecimal("007", 2), std::nullopt);
    EXPECT_EQ(ReadDecimal("", 5), std::nullopt);
    EXPECT_EQ(ReadDecimal("1 2", 5), std::nullopt);
    EXPECT_EQ(ReadDecimal("18446744073709551615", 20), 18446744073709551615u);
    // One past the largest 64-bit number: refused, not wrapped around.
    EXPECT_EQ(ReadDecimal("18446744073709551616", 20), std::nullopt);
    EXPECT_EQ(ReadDecimal("99999999999999999999", 20), std::nullopt);
}

} // namespace
} // namespace tunelark
