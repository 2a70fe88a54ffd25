#include "core/StationList.h"

#include "core/Cipher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TUNELARK_SSE2 1
#include <emmintrin.h>
#endif

namespace tunelark {

namespace {

// Where the first CR, LF or NUL of `text` stands, or npos. One pass over
// the text, 16 bytes at a time where the processor allows: a whole list can
// be one line of many megabytes.
std::size_t FirstStop(std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
#ifdef TUNELARK_SSE2
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
        if (const int hits = _mm_movemask_epi8(stops); hits != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == '\r' || data[i] == '\n' || data[i] == '\0') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Takes the next file line off `rest`, with its break; false when there is
// none left. A NUL ends the content.
bool TakeFileLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) {
        return false;
    }
    const std::size_t cut = FirstStop(rest);
    if (cut == std::string_view::npos) {
        line = std::exchange(rest, {});
        return true;
    }
    line = rest.substr(0, cut);
    if (rest[cut] == '\0') {
        // Right after a break (or at the start) the NUL only ends the
        // content: a break at the end makes no empty last line.
        rest = {};
        return cut > 0;
    }
    const bool crLf = rest[cut] == '\r' && cut + 1 < rest.size() && rest[cut + 1] == '\n';
    rest.remove_prefix(cut + (crLf ? 2 : 1));
    return true;
}

} // namespace

std::vector<std::string_view> SplitFileLines(std::string_view content) {
    std::vector<std::string_view> lines;
    for (std::string_view line; TakeFileLine(content, line);) {
        lines.push_back(line);
    }
    return lines;
}

FileDecipherer::FileDecipherer(std::string_view key, std::string& text, bool strict)
    : decipherer_(key), text_(text), strict_(strict), lineStart_(text.size()) {}

void FileDecipherer::Reserve(std::size_t fileSize, BufferAdvice advise) {
    // Three cipher characters make one plain byte; the room for CR LF pairs
    // is enough for lines of 32 plain bytes and more (a list of shorter
    // lines grows the text as it goes). Room that is never written costs no
    // memory.
    text_.reserve(text_.size() + fileSize / 3 + fileSize / 48 + 2);
    if (advise != nullptr) {
        advise(text_);
    }
}

bool FileDecipherer::Feed(std::string_view piece) {
    while (!piece.empty() && !ended_ && !failed_) {
        if (afterCr_ && piece.front() == '\n') {
            afterCr_ = false;
            piece.remove_prefix(1);
            continue;
        }
        afterCr_ = false;
        const std::size_t cut = FirstStop(piece);
        if (const std::string_view run = piece.substr(0, cut); !run.empty()) {
            lineOpen_ = true;
            LineCharacters(run);
        }
        if (cut == std::string_view::npos) {
            break;
        }
        const char stop = piece[cut];
        piece.remove_prefix(cut + 1);
        if (stop == '\0') {
            // The content ends here; right after a break that makes no
            // empty last line.
            ended_ = true;
            if (lineOpen_) {
                EndLine();
            }
            break;
        }
        EndLine();
        afterCr_ = stop == '\r';
    }
    return !failed_;
}

bool FileDecipherer::Finish() {
    if (!ended_ && !failed_ && lineOpen_) {
        EndLine();
    }
    ended_ = true;
    return !failed_;
}

void FileDecipherer::LineCharacters(std::string_view run) {
    if (lineBad_) {
        return;
    }
    if (groupSize_ > 0) {
        const std::size_t take = std::min(3 - groupSize_, run.size());
        std::copy_n(run.data(), take, group_.data() + groupSize_);
        groupSize_ += take;
        run.remove_prefix(take);
        if (groupSize_ < 3) {
            return;
        }
        groupSize_ = 0;
        if (!Groups({group_.data(), 3})) {
            return;
        }
    }
    const std::size_t whole = run.size() / 3 * 3;
    if (whole > 0 && !Groups(run.substr(0, whole))) {
        return;
    }
    groupSize_ = run.size() - whole;
    std::copy_n(run.data() + whole, groupSize_, group_.data());
}

bool FileDecipherer::Groups(std::string_view groups) {
    const std::size_t start = text_.size();
    text_.resize(start + groups.size() / 3);
    if (!decipherer_.Into(groups, text_.data() + start, keyPos_)) {
        LineFailed();
        return false;
    }
    keyPos_ = (keyPos_ + groups.size() / 3) % decipherer_.KeySize();
    return true;
}

void FileDecipherer::LineFailed() {
    // The line gives the empty text, as longdecrypt gives it.
    lineBad_ = true;
    text_.resize(lineStart_);
    if (strict_) {
        failed_ = true;
    }
}

void FileDecipherer::EndLine() {
    if (!lineBad_ && groupSize_ != 0) {
        LineFailed(); // a length that is no multiple of 3
    }
    if (failed_) {
        return;
    }
    // A deciphered line ends at its first NUL, as a line appended to a line
    // list does.
    if (const void* nul = std::memchr(text_.data() + lineStart_, '\0', text_.size() - lineStart_)) {
        text_.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - text_.data()));
    }
    text_.append("\r\n");
    ++lines_;
    lineStart_ = text_.size();
    keyPos_ = 0;
    groupSize_ = 0;
    lineOpen_ = false;
    lineBad_ = false;
}

void FillStationLists(const LineList& decrypted, const StationTargets& out) {
    const std::size_t count = decrypted.Count();
    std::size_t w = 0;
    std::size_t s = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = decrypted.Line(i);
        if (line == AdEndMarker) {
            w = i;
        }
        if (line == StationEndMarker) {
            s = i;
        }
    }
    for (std::size_t i = 2; i < w; ++i) {
        out.ads.Append(decrypted.Line(i));
    }
    if (s > w + 2) {
        const std::size_t stations = s - w - 2;
        out.names.AppendLines(decrypted, w + 2, stations, 0);
        out.urls.AppendLines(decrypted, w + 2, stations, 1);
        out.webpages.AppendLines(decrypted, w + 2, stations, 2);
    }
}

std::string TooLargeReason() {
    return "larger than " + std::to_string(MaxStationListFileSize >> 20) + " MiB";
}

DecipheredFile DecipherListFile(std::string_view content, std::string_view key) {
    DecipheredFile file;
    file.read = true;
    std::string text;
    FileDecipherer decipherer(key, text, false);
    decipherer.Reserve(content.size(), nullptr);
    decipherer.Feed(content);
    decipherer.Finish();
    file.decrypted.Take(std::move(text), decipherer.Lines());
    return file;
}

bool LoadStationList(DecipheredFile&& file, const MessageFn& message, LineList& decrypted,
                     std::string& versionLabel, const StationTargets& out) {
    decrypted.Clear();
    if (!file.read) {
        message(StationListMissingMessage);
        return false;
    }
    decrypted = std::move(file.decrypted);
    versionLabel.assign(decrypted.Line(0));
    FillStationLists(decrypted, out);
    return true;
}

} // namespace tunelark
