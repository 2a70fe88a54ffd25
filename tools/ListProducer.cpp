/*
 * Each cipher byte takes three digits, so the text holds only digits, plus the CR LF breaks left
 * plain in the per-line form.
 */
#include "tools/ListProducer.h"

#include "core/StationList.h"

namespace tunelark::tools {
std::string Encipher(std::string_view plain, std::string_view key) {
    std::string out;
    out.reserve(plain.size() * 3);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The key must hold at least one byte here, as the index is taken modulo its size. With
        // 'A' (65) and key byte 'k' (107) the XOR gives 42, written as "042"; the leading zero
        // keeps every group three wide.
        const unsigned v =
            static_cast<unsigned char>(plain[i]) ^ static_cast<unsigned char>(key[i % key.size()]);
        out.push_back(static_cast<char>('0' + v / 100));
        out.push_back(static_cast<char>('0' + v / 10 % 10));
        out.push_back(static_cast<char>('0' + v % 10));
    }
    return out;
}

std::string EncipherList(std::string_view plain, std::string_view key, ListForm form) {
    const auto lines = SplitFileLines(plain);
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
