#pragma once

#include "core/LineList.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tunelark {

// One field of every station line (the names, the stream addresses or the
// page addresses), read in place from the deciphered text that holds the
// lines: a list of 100,000 stations costs no copy of a name or an address.
// The column keeps a share of each text it reads from, so it stays valid
// whatever later happens to the list it was filled from.
//
// Entry i is field `field` of its line, cut at the station list's
// separator as Explode cuts it; a line without that field gives the empty
// text. Like any line of a LineList, an entry holds no NUL and no CR LF
// pair, and is at most LineList::MaxLineRead bytes.
class StationColumn {
  public:
    std::size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }

    // Entry i; the empty text past the end.
    std::string_view Line(std::size_t i) const;

    // Appends field `field` of lines first .. first + count - 1 of `lines`
    // (lines past its end give empty entries).
    void AppendLines(const LineList& lines, std::size_t first, std::size_t count,
                     std::size_t field);
    void Append(const StationColumn& other);
    void Clear();

  private:
    struct Run {
        LineList lines;
        std::size_t first = 0;
        std::size_t count = 0;
        std::size_t field = 0;
    };

    // Usually one run: one per list the column was filled from.
    std::vector<Run> runs_;
    std::size_t count_ = 0;
};

} // namespace tunelark
