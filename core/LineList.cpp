#include "core/LineList.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

const std::string& LineList::Text() const {
    static const std::string empty;
    return data_ ? data_->text : empty;
}

LineList::Storage& LineList::Own() {
    if (!data_) {
        data_ = std::make_shared<Storage>();
    } else if (data_.use_count() > 1) {
        data_ = std::make_shared<Storage>(*data_);
    }
    return *data_;
}

void LineList::SetText(std::string_view text) {
    // A new text needs nothing of the old one, shared or not; the old one
    // goes only after the copy, as `text` may lie inside it.
    auto fresh = std::make_shared<Storage>();
    fresh->text.assign(UpToNul(text));
    data_ = std::move(fresh);
    IndexFrom(0);
}

void LineList::IndexFrom(std::size_t from) {
    // memchr for LF is far faster than a byte loop on long lists.
    Storage& s = *data_;
    const char* data = s.text.data();
    const std::size_t size = s.text.size();
    std::size_t pos = from == 0 ? 1 : from;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, '\n', size - pos);
        if (hit == nullptr) {
            break;
        }
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (lf >= 1 && data[lf - 1] == '\r' && (s.breaks.empty() || s.breaks.back() < lf - 1)) {
            s.breaks.push_back(lf - 1);
        }
        pos = lf + 1;
    }
}

std::size_t LineList::Count() const {
    if (!data_) {
        return 0;
    }
    const std::size_t lastStart = PieceStart(*data_, data_->breaks.size());
    return data_->breaks.size() + (lastStart < data_->text.size() ? 1 : 0);
}

std::string_view LineList::Line(std::size_t i) const {
    if (i >= Count()) {
        return {};
    }
    const Storage& s = *data_;
    const std::size_t start = PieceStart(s, i);
    const std::size_t end = i < s.breaks.size() ? s.breaks[i] : s.text.size();
    return std::string_view(s.text).substr(start, std::min(end - start, MaxLineRead));
}

void LineList::Append(std::string_view text) {
    text = UpToNul(text);
    Storage& s = Own();
    const std::size_t oldSize = s.text.size();
    if (s.text.empty() || EndsWithCrLf(s.text)) {
        s.text.append(text);
        s.text.append("\r\n");
    } else {
        s.text.append("\r\n");
        s.text.append(text);
    }
    // The old text either is empty, ends in CR LF, or is followed by a new
    // CR LF: no pair can straddle the old end, so indexing the new part is
    // enough (starting one byte early catches an old trailing CR).
    IndexFrom(oldSize == 0 ? 0 : oldSize);
}

void LineList::Append(std::string&& text) {
    if (!Empty()) {
        Append(std::string_view(text));
        return;
    }
    text.resize(UpToNul(text).size());
    Storage& s = Own();
    s.text = std::move(text);
    s.text.append("\r\n");
    s.breaks.clear();
    IndexFrom(0);
}

void LineList::Take(std::string&& text, std::size_t lines) {
    auto fresh = std::make_shared<Storage>();
    fresh->text = std::move(text);
    fresh->text.resize(UpToNul(fresh->text).size());
    if (fresh->text.empty()) {
        data_.reset();
        return;
    }
    fresh->breaks.reserve(std::max(lines, fresh->text.size() / 32));
    data_ = std::move(fresh);
    IndexFrom(0);
}

void LineList::Clear() {
    data_.reset();
}

} // namespace tunelark
