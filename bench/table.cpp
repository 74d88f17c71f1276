/*
 * Lays rows out as padded text columns: the header is treated as one more line, a first pass over
 * all lines finds the column widths, and a second pads and prints. It also holds the small
 * formatters for the cells.
 */
#include "bench/table.h"

#include <algorithm>
#include <array>
#include <iomanip>
#include <sstream>

namespace bench {

namespace {

using Cells = std::array<std::string, 4>;

Cells cells_of(const Row& row) {
    return {row.figure, row.measured, row.goal, row.verdict};
}

}  // namespace

std::string verdict(bool met) {
    return met ? "met" : "MISSED";
}

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

void print_table(std::ostream& out, const std::vector<Row>& rows) {
    std::vector<Cells> lines = {{"figure", "measured", "goal", "verdict"}};
    for (const Row& row : rows) {
        lines.push_back(cells_of(row));
    }
    std::array<std::size_t, 4> width{};
    for (const Cells& line : lines) {
        for (std::size_t i = 0; i < width.size(); ++i) {
            width[i] = std::max(width[i], line[i].size());
        }
    }
    for (const Cells& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < width.size(); ++i) {
            std::string cell = line[i];
            // The width is at least the cell's own size, so this only pads, with two blanks
            // between columns.
            cell.resize(width[i] + 2, ' ');
            text += cell;
        }
        // Drops the padding at the end, including that of an empty goal and verdict.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << '\n';
    }
}

}  // namespace bench
