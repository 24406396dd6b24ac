#pragma once
// The cluster map: data clusters binned into cells of a fixed size, drawn as
// a grid of coloured cells on a terminal, of plain characters elsewhere.
//
// Precedence. A cell that covers clusters of several kinds shows the most
// significant one, highest first: bad, lost (in use, no entry), fixed file,
// fragmented file, directory, contiguous file, free. Hazards come first, then
// what a run must leave where it is, then what a run would gather; a cell
// shows free only when every cluster in it is free, so no used cluster ever
// hides behind free space.
#include <cstdint>
#include <string>
#include <vector>

#include "host_report/volume_survey.h"

namespace velk {

// Clusters per cell so that `clusters` fit in at most columns * max_rows
// cells; at least 1.
uint32_t clusters_per_cell(uint32_t clusters, uint32_t columns, uint32_t max_rows);

// Cell i covers kinds[i * per_cell] up to the end of kinds; each cell gets
// the highest kind of its clusters (CellKind's order is the precedence).
std::vector<CellKind> bin_cells(const std::vector<CellKind>& kinds, uint32_t per_cell);

struct LegendItem {
    CellKind kind;
    const char* label;
    uint32_t clusters;
};
// The legend's items in display order: contiguous file, fragmented file,
// directory, free, bad always; fixed file when -f patterns were given; lost
// when there are any.
std::vector<LegendItem> legend_items(const VolumeSurvey& s, bool with_fixed);

char plain_char(CellKind k);

struct TextMapStyle {
    uint16_t columns = 80;  // the width of the output
    bool colour = false;    // ANSI colour cells
    uint32_t max_rows = 16;
};
// The map block: a heading line, the grid rows (each led by the number of
// its first cluster) and the legend, every line ending in '\n'.
std::string render_text_map(const VolumeSurvey& s, bool with_fixed, const TextMapStyle& style);

}  // namespace velk
