#pragma once
// The persistent log as rows for the log sheet: the text kept once with the
// offset of each line, so a view can create only the rows it shows. The log
// mostly grows at its end; an update that only appends keeps every earlier
// row and says which rows changed and which are new.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class SessionLogLines {
public:
    struct Change {
        // A reset means every row may differ (the log was trimmed, cleared or replaced).
        bool reset = false;
        // Rows [firstChanged, previousRows) hold new text; rows [previousRows, rows) are new.
        std::size_t firstChanged = 0;
        std::size_t previousRows = 0;
        std::size_t rows = 0;
        bool operator==(const Change&) const = default;
    };

    // Takes the new text; lines end at "\n", and a final "\n" opens no empty row.
    Change update(std::string_view text);

    std::size_t size() const { return starts_.size(); }
    // Row `row` without its "\n"; empty past the end.
    std::string_view line(std::size_t row) const;
    // Rows `first` to `last` (either order, clamped) joined by "\n": what a copy of them holds.
    std::string joined(std::size_t first, std::size_t last) const;

private:
    void indexFrom(std::size_t position);
    std::string text_;
    std::vector<std::size_t> starts_;
};

}  // namespace vesk
