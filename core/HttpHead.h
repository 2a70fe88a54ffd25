#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

// What the update's HTTP client takes from an answer's head. The first four
// belong to the answer being read and start afresh with each status line;
// the last two gather over every answer of the exchange, a passed-over
// "100 Continue" included.
struct HttpHead {
    // The text after the status line's first blank, up to the next blank,
    // read as a decimal number of at most 9 digits; -1 when it is none.
    int status = -1;
    // A Location header with a non-empty value was seen.
    bool location = false;
    // A Transfer-Encoding value holds "chunked" (lower case).
    bool chunked = false;
    // The value of the last Content-Length header, when that value is
    // nothing but 1 to 18 decimal digits; a later invalid one clears it.
    std::optional<std::uint64_t> contentLength;
    // A Connection or Proxy-Connection header whose value is "close", blanks
    // around it and case ignored.
    bool closeConnection = false;
    // The values of the Set-Cookie and Set-Cookie2 headers, in order.
    std::vector<std::string> setCookies;
};

// What one line did to the head.
enum class HttpHeadStep {
    More,    // taken; the head goes on
    Ended,   // the empty line that ends the final answer's head
    Trailer, // a line after the head (a chunked body's trailer): ignored
    TooLong, // longer than the limit; the exchange has failed
};

// Reads an answer head one line at a time, as the transport cuts it: each
// line up to and including its LF. One LF and then one CR are taken off the
// end; a header line is its name, a colon and its value, both with blanks
// and tabs around them dropped, names compared without regard to case. A
// line without a colon is ignored, and so is a line that starts with blanks
// (no folding: it is a header line of its own). The head of a "100" answer
// is passed over; every other status ends the head at its empty line.
class HttpHeadReader {
  public:
    // maxLine: the longest line allowed, without its line end.
    explicit HttpHeadReader(std::size_t maxLine) : maxLine_(maxLine) {}

    HttpHeadStep Line(std::string_view line);

    const HttpHead& Head() const { return head_; }
    // The final answer's head has ended.
    bool Ended() const { return ended_; }
    // Length, without its line end, of the last line given.
    std::size_t LastLineLength() const { return lastLength_; }

  private:
    void Field(std::string_view line);

    std::size_t maxLine_;
    HttpHead head_;
    bool atStatusLine_ = true;
    bool ended_ = false;
    std::size_t lastLength_ = 0;
};

// A whole head read from bytes, cut into lines at LF. A last piece without
// its LF is not a line and is not read.
struct HttpHeadResult {
    HttpHead head;
    // Ended, TooLong, or More when the bytes ran out first.
    HttpHeadStep step = HttpHeadStep::More;
    // Bytes taken: up to and including the line that ended the reading.
    std::size_t consumed = 0;
};
HttpHeadResult ReadHttpHead(std::string_view bytes, std::size_t maxLine);

// `digits` read as a decimal number, when it is 1 to maxDigits decimal digits
// and nothing else, and the number fits.
std::optional<std::uint64_t> ReadDecimal(std::string_view digits, std::size_t maxDigits);

} // namespace tunelark
