#include "tools/ListProducer.h"

#include <vector>

namespace tunelark::tools {
namespace {

std::vector<std::string_view> PlainLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

} // namespace

std::string Encipher(std::string_view plain, std::string_view key) {
    std::string out;
    out.reserve(plain.size() * 3);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const unsigned v =
            static_cast<unsigned char>(plain[i]) ^ static_cast<unsigned char>(key[i % key.size()]);
        out.push_back(static_cast<char>('0' + v / 100));
        out.push_back(static_cast<char>('0' + v / 10 % 10));
        out.push_back(static_cast<char>('0' + v % 10));
    }
    return out;
}

std::string EncipherList(std::string_view plain, std::string_view key, ListForm form) {
    const auto lines = PlainLines(plain);
    std::string out;
    if (form == ListForm::Whole) {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                joined += "\r\n";
            }
            joined += lines[i];
        }
        return Encipher(joined, key);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += "\r\n";
        }
        out += Encipher(lines[i], key);
    }
    return out;
}

} // namespace tunelark::tools
