#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunelark {

// One text read as lines, the storage behind every list of the window
// (stream addresses, page addresses, the downloaded and deciphered text, the
// ad lines). The rules are those of a plain multi-line text box:
//  - lines are the pieces between CR LF pairs; a lone CR or LF stays inside
//    its line, and no line is ever wrapped;
//  - a final empty piece is no line ("" has 0 lines, "a\r\n" has 1,
//    "a\r\n\r\n" has 2);
//  - reading a line gives at most its first MaxLineRead bytes;
//  - the text is stored up to its first NUL.
// Text is bytes: nothing here converts characters. Copies share the text
// until one of them changes it, so a copy of a long list costs nothing.
class LineList {
  public:
    static constexpr std::size_t MaxLineRead = 4096;

    LineList() = default;
    explicit LineList(std::string_view text) { SetText(text); }

    // Replaces the whole text; stores it up to, not including, its first NUL.
    void SetText(std::string_view text);
    // The whole text, exactly as stored (what "save to file" writes).
    const std::string& Text() const;

    std::size_t Count() const;
    bool Empty() const { return !data_ || data_->text.empty(); }

    // Line i, cut to its first MaxLineRead bytes; the empty text past the end.
    std::string_view Line(std::size_t i) const;

    // Appends a text as the next line(s): to an empty text or one ending in
    // CR LF the text and CR LF are added, otherwise CR LF and then the text.
    // A text holding CR LF pairs thus becomes several lines; it is cut at its
    // first NUL like SetText.
    void Append(std::string_view text);
    void Append(const char* text) { Append(std::string_view(text)); }
    // The same; an empty list takes the text itself instead of a copy.
    void Append(std::string&& text);

    // Replaces the whole text with `text` itself, no copy, cut at its first
    // NUL. The index gets room for `lines` lines, or one every 32 bytes if
    // that is more: room that is never used costs only address space.
    void Take(std::string&& text, std::size_t lines);

    void Clear();

  private:
    struct Storage {
        std::string text;
        // Offsets of the CR of every CR LF pair in text, ascending.
        std::vector<std::size_t> breaks;
    };

    // The storage, made this list's own before it is changed.
    Storage& Own();
    void IndexFrom(std::size_t from);
    static std::size_t PieceStart(const Storage& s, std::size_t i) {
        return i == 0 ? 0 : s.breaks[i - 1] + 2;
    }

    // Null while the text is empty.
    std::shared_ptr<Storage> data_;
};

} // namespace tunelark
