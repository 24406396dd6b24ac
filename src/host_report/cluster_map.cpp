/*
 * Draws a volume's clusters as a text grid with a legend below it. render_text_map first derives
 * the row width from the output's columns and the label's digits, then the clusters per cell from
 * that width, and bins the kinds into cells accordingly. The grid shows one kind per cell, while
 * the legend counts single clusters, so a kind outranked in its cell still appears in the numbers.
 */
#include "host_report/cluster_map.h"

#include <algorithm>

#include "text/format.h"

namespace velk {

// Rounds up, so the grid never needs more than max_rows rows: 5000 clusters in 74 * 16 = 1184
// cells give 5 per cell. The product is taken in 64 bits because two 32-bit factors can overflow
// 32.
uint32_t clusters_per_cell(uint32_t clusters, uint32_t columns, uint32_t max_rows) {
    uint64_t cells = static_cast<uint64_t>(std::max<uint32_t>(columns, 1)) * std::max<uint32_t>(max_rows, 1);
    uint64_t k = (clusters + cells - 1) / cells;
    return k == 0 ? 1 : static_cast<uint32_t>(k);
}

std::vector<CellKind> bin_cells(const std::vector<CellKind>& kinds, uint32_t per_cell) {
    if (per_cell == 0) per_cell = 1;
    // The last cell may cover fewer clusters: 10 kinds at 4 per cell make 3 cells, the last with
    // 2. Starting at Free works because it ranks lowest.
    std::vector<CellKind> cells((kinds.size() + per_cell - 1) / per_cell, CellKind::Free);
    for (size_t i = 0; i < kinds.size(); ++i) {
        CellKind& cell = cells[i / per_cell];
        if (kinds[i] > cell) cell = kinds[i];
    }
    return cells;
}

std::vector<LegendItem> legend_items(const VolumeSurvey& s, bool with_fixed) {
    uint32_t n[CELL_KIND_COUNT] = {};
    for (CellKind k : s.kinds) ++n[static_cast<int>(k)];
    auto count = [&](CellKind k) { return n[static_cast<int>(k)]; };
    std::vector<LegendItem> items{
        {CellKind::ContigFile, "contiguous file", count(CellKind::ContigFile)},
        {CellKind::FragFile, "fragmented file", count(CellKind::FragFile)},
        {CellKind::Directory, "directory", count(CellKind::Directory)},
    };
    if (with_fixed) items.push_back({CellKind::Fixed, "fixed file", count(CellKind::Fixed)});
    items.push_back({CellKind::Free, "free", count(CellKind::Free)});
    items.push_back({CellKind::Bad, "bad", count(CellKind::Bad)});
    if (count(CellKind::Lost) > 0)
        items.push_back({CellKind::Lost, "lost (in use, no entry)", count(CellKind::Lost)});
    return items;
}

char plain_char(CellKind k) {
    switch (k) {
    case CellKind::Free: return '.';
    case CellKind::ContigFile: return '#';
    case CellKind::Directory: return 'D';
    case CellKind::FragFile: return 'x';
    case CellKind::Fixed: return '@';
    case CellKind::Lost: return '?';
    case CellKind::Bad: return 'B';
    }
    return ' ';
}

namespace {

// Background colour for used kinds (a blank cell), a grey dot for free and a
// black-on-white B for bad, so the kinds differ without colour too.
const char* ansi_cell(CellKind k) {
    switch (k) {
    case CellKind::Free: return "\x1b[90m.";
    case CellKind::ContigFile: return "\x1b[42m ";
    case CellKind::Directory: return "\x1b[44m ";
    case CellKind::FragFile: return "\x1b[41m ";
    case CellKind::Fixed: return "\x1b[43m ";
    case CellKind::Lost: return "\x1b[45m ";
    case CellKind::Bad: return "\x1b[30;47mB";
    }
    return " ";
}

// ansi_cell leaves its colour switched on; the reset keeps it off the label that follows.
std::string cell_text(CellKind k, bool colour) {
    if (!colour) return std::string(1, plain_char(k));
    return std::string(ansi_cell(k)) + "\x1b[0m";
}

}  // namespace

std::string render_text_map(const VolumeSurvey& s, bool with_fixed, const TextMapStyle& style) {
    // Data clusters are numbered from 2, so 5000 clusters end at 5001 and the labels are 4 wide.
    const uint32_t last = s.clusters + 1;  // highest cluster number
    const int label_width = static_cast<int>(std::to_string(last).size());
    // Leave the last column free: some terminals wrap when it is written.
    int room = static_cast<int>(style.columns) - label_width - 2;
    // The 2 taken off covers the blank after the label and the free last column: 80 columns with
    // 4-digit labels leave 74 cells. The floor of 8 is applied while room is still signed, since a
    // negative value would turn into a huge row length.
    const uint32_t per_row = static_cast<uint32_t>(std::max(room, 8));
    const uint32_t per_cell = clusters_per_cell(s.clusters, per_row, style.max_rows);
    const std::vector<CellKind> cells = bin_cells(s.kinds, per_cell);

    // Each row is led by the number of its first cluster.
    std::string out = strfmt("Cluster map: 1 cell = %u cluster%s\n", per_cell, per_cell == 1 ? "" : "s");
    for (size_t row = 0; row * per_row < cells.size(); ++row) {
        // With 74 cells of 5 clusters, the second row starts at 2 + 370 = 372.
        uint64_t first_cluster = 2 + static_cast<uint64_t>(row) * per_row * per_cell;
        out += strfmt("%*llu ", label_width, static_cast<unsigned long long>(first_cluster));
        size_t end = std::min(cells.size(), (row + 1) * per_row);
        for (size_t i = row * per_row; i < end; ++i) {
            // Colour: one escape per change of kind keeps the text small.
            if (style.colour) {
                // A row's first cell needs its escape even when the kind is unchanged, because the
                // previous row ended with a reset. The bare characters in the other branch must
                // match those in ansi_cell.
                if (i == row * per_row || cells[i] != cells[i - 1]) out += ansi_cell(cells[i]);
                else out += (cells[i] == CellKind::Free) ? "." : cells[i] == CellKind::Bad ? "B" : " ";
            } else {
                out += plain_char(cells[i]);
            }
        }
        if (style.colour) out += "\x1b[0m";
        out += '\n';
    }

    // The legend, wrapped to the width.
    std::string line = "Legend:";
    size_t visible = line.size();
    for (const LegendItem& it : legend_items(s, with_fixed)) {
        std::string text = strfmt(" %s (%u)", it.label, it.clusters);
        size_t width = 3 + text.size();  // blanks, the cell, the text
        // Widths are tracked in visible, as line.size() would count escape bytes too. "Legend:"
        // and the indent are both 7 wide, so a line breaks only after it holds an item, and an
        // overlong item leaves no empty line before it.
        if (visible + width > style.columns && visible > 7) {
            out += line + "\n";
            line = "       ";
            visible = line.size();
        }
        line += "  " + cell_text(it.kind, style.colour) + text;
        visible += width;
    }
    out += line + "\n";
    return out;
}

}  // namespace velk
