/*
 * Reads the head of an HTTP response line by line and keeps the few fields its caller needs.
 * HttpHeadReader::Line is the state machine: atStatusLine_ and ended_ lead it from the status line
 * through the fields to the trailers, so lines must be passed in order, one a call. ReadHttpHead
 * drives it over a buffer and reports how many bytes the lines took.
 */
#include "core/HttpHead.h"

#include "core/Ascii.h"

#include <limits>

namespace tunelark {
namespace {

constexpr std::size_t MaxStatusDigits = 9; // always fits an int
constexpr std::size_t MaxLengthDigits = 18;

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Takes what stands between the first and the second blank: "HTTP/1.1 404 Not Found" gives 404.
// Without a second blank the rest of the line is the code; two blanks in a row leave it empty and
// give -1.
int StatusCode(std::string_view statusLine) {
    const auto blank = statusLine.find(' ');
    if (blank == std::string_view::npos) {
        return -1;
    }
    std::string_view code = statusLine.substr(blank + 1);
    code = code.substr(0, code.find(' '));
    const std::optional<std::uint64_t> value = ReadDecimal(code, MaxStatusDigits);
    return value ? static_cast<int>(*value) : -1;
}

} // namespace

std::optional<std::uint64_t> ReadDecimal(std::string_view digits, std::size_t maxDigits) {
    if (digits.empty() || digits.size() > maxDigits) {
        return std::nullopt;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap when maxDigits is 20 or more:
        // 18446744073709551615 is read, while the same number ending in 6 is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

HttpHeadStep HttpHeadReader::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // The length without the line ending, set even for a line that is then refused as too long.
    lastLength_ = line.size();
    // Checked before anything else: a trailer line counts too.
    if (line.size() > maxLine_) {
        return HttpHeadStep::TooLong;
    }
    if (ended_) {
        return HttpHeadStep::Trailer;
    }
    if (atStatusLine_) {
        atStatusLine_ = false;
        head_.status = StatusCode(line);
        // Clears what an interim head may have set, so its length or chunking is not applied to
        // the final answer. Cookies and closeConnection carry over.
        head_.location = false;
        head_.chunked = false;
        head_.contentLength.reset();
        return HttpHeadStep::More;
    }
    if (!line.empty()) {
        Field(line);
        return HttpHeadStep::More;
    }
    // The blank line after a 100 closes an interim head, and the next line is a new status line.
    // Any other status ends the head here.
    if (head_.status == 100) {
        atStatusLine_ = true;
        return HttpHeadStep::More;
    }
    ended_ = true;
    return HttpHeadStep::Ended;
}

// Location, close and chunked stay set once a line has set them, while the last Content-Length
// counts, and an unreadable one clears the earlier value. A line without a colon is passed over.
void HttpHeadReader::Field(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Location")) {
        head_.location = head_.location || !value.empty();
    } else if (EqualsNoCase(name, "Set-Cookie") || EqualsNoCase(name, "Set-Cookie2")) {
        head_.setCookies.emplace_back(value);
    } else if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Proxy-Connection")) {
        head_.closeConnection = head_.closeConnection || EqualsNoCase(value, "close");
    } else if (EqualsNoCase(name, "Content-Length")) {
        head_.contentLength = ReadDecimal(value, MaxLengthDigits);
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
        head_.chunked = head_.chunked || value.find("chunked") != std::string_view::npos;
    }
}

// The reader lives for one call, so a head that is cut short must be passed again from its first
// byte. A last line without its line feed is not consumed, and after Ended, consumed is where the
// body starts.
HttpHeadResult ReadHttpHead(std::string_view bytes, std::size_t maxLine) {
    HttpHeadReader reader(maxLine);
    HttpHeadResult result;
    for (;;) {
        const auto lf = bytes.find('\n', result.consumed);
        if (lf == std::string_view::npos) {
            break;
        }
        const std::size_t start = result.consumed;
        result.consumed = lf + 1;
        result.step = reader.Line(bytes.substr(start, lf + 1 - start));
        if (result.step == HttpHeadStep::Ended || result.step == HttpHeadStep::TooLong) {
            break;
        }
    }
    result.head = reader.Head();
    return result;
}

} // namespace tunelark
