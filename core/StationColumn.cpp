/*
 * Chains runs of lines and finds an entry by walking them in append order, so lookups slow down as
 * runs are added.
 */
#include "core/StationColumn.h"

#include "core/Explode.h"
#include "core/StationList.h"

namespace tunelark {

std::string_view StationColumn::Line(std::size_t i) const {
    for (const Run& run : runs_) {
        if (i < run.count) {
            return ExplodeField(FieldSeparator, run.lines.Line(run.first + i), run.field);
        }
        // With runs of 3 and 5 entries, entry 4 becomes 1 here: line first + 1 of the second run.
        i -= run.count;
    }
    return {};
}

void StationColumn::AppendLines(const LineList& lines, std::size_t first, std::size_t count,
                                std::size_t field) {
    if (count == 0) {
        return;
    }
    runs_.push_back({lines, first, count, field});
    count_ += count;
}

void StationColumn::Append(const StationColumn& other) {
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    count_ += other.count_;
}

void StationColumn::Clear() {
    runs_.clear();
    count_ = 0;
}

} // namespace tunelark
