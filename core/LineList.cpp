#include "core/LineList.h"

#include <algorithm>
#include <cstring>

namespace tunelark {
namespace {

std::string_view UpToNul(std::string_view text) {
    const auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool EndsWithCrLf(const std::string& text) {
    const auto n = text.size();
    return n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n';
}

} // namespace

void LineList::SetText(std::string_view text) {
    text_.assign(UpToNul(text));
    breaks_.clear();
    IndexFrom(0);
}

void LineList::IndexFrom(std::size_t from) {
    // memchr for LF is far faster than a byte loop on long lists.
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t pos = from == 0 ? 1 : from;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, '\n', size - pos);
        if (hit == nullptr) {
            break;
        }
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (lf >= 1 && data[lf - 1] == '\r' && (breaks_.empty() || breaks_.back() < lf - 1)) {
            breaks_.push_back(lf - 1);
        }
        pos = lf + 1;
    }
}

std::size_t LineList::Count() const {
    const std::size_t lastStart = PieceStart(breaks_.size());
    return breaks_.size() + (lastStart < text_.size() ? 1 : 0);
}

std::string_view LineList::Line(std::size_t i) const {
    if (i >= Count()) {
        return {};
    }
    const std::size_t start = PieceStart(i);
    const std::size_t end = i < breaks_.size() ? breaks_[i] : text_.size();
    return std::string_view(text_).substr(start, std::min(end - start, MaxLineRead));
}

void LineList::Append(std::string_view text) {
    text = UpToNul(text);
    const std::size_t oldSize = text_.size();
    if (text_.empty() || EndsWithCrLf(text_)) {
        text_.append(text);
        text_.append("\r\n");
    } else {
        text_.append("\r\n");
        text_.append(text);
    }
    // The old text either is empty, ends in CR LF, or is followed by a new
    // CR LF: no pair can straddle the old end, so indexing the new part is
    // enough (starting one byte early catches an old trailing CR).
    IndexFrom(oldSize == 0 ? 0 : oldSize);
}

void LineList::Reserve(std::size_t bytes, std::size_t lines) {
    text_.reserve(text_.size() + bytes);
    breaks_.reserve(breaks_.size() + lines);
}

void LineList::Clear() {
    text_.clear();
    breaks_.clear();
}

} // namespace tunelark
