// An answer head as a server sends it, read as the update's HTTP client
// reads it: once with the real line limit and once with a small one, so
// that over-long lines are reached too.
#include "core/HttpHead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

void Read(std::string_view bytes, std::size_t maxLine) {
    using tunelark::HttpHeadStep;
    const tunelark::HttpHeadResult r = tunelark::ReadHttpHead(bytes, maxLine);
    const tunelark::HttpHead& head = r.head;

    // Only whole lines are read, and nothing past the input.
    Check(r.consumed <= bytes.size());
    Check(r.consumed == 0 || bytes[r.consumed - 1] == '\n');
    Check(r.step != HttpHeadStep::Trailer);
    Check(r.step != HttpHeadStep::More || bytes.find('\n', r.consumed) == std::string_view::npos);
    const std::string_view read = bytes.substr(0, r.consumed);

    Check(head.status >= -1 && head.status <= 999999999);
    // A length comes from 1 to 18 digits, which the input holds as text.
    if (head.contentLength) {
        Check(*head.contentLength <= 999999999999999999u);
        Check(read.find(std::to_string(*head.contentLength)) != std::string_view::npos);
    }
    for (const std::string& cookie : head.setCookies) {
        Check(read.find(cookie) != std::string_view::npos);
        Check(cookie.find('\n') == std::string::npos);
        Check(cookie.empty() || (!Blank(cookie.front()) && !Blank(cookie.back())));
    }
    // The head of a "100" answer is passed over, never the end.
    if (r.step == HttpHeadStep::Ended) {
        Check(head.status != 100);
    }

    // The digit reader on its own: a number only from digits, and the
    // same number written back.
    if (const auto value = tunelark::ReadDecimal(bytes.substr(0, 40), 20)) {
        const std::string_view digits = bytes.substr(0, std::min<std::size_t>(bytes.size(), 40));
        Check(digits.find_first_not_of("0123456789") == std::string_view::npos);
        const std::string back = std::to_string(*value);
        const std::size_t zeros = digits.find_first_not_of('0');
        Check(back == (zeros == std::string_view::npos ? "0" : digits.substr(zeros)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Read(bytes, 16384);
    Read(bytes, 24);
    return 0;
}
