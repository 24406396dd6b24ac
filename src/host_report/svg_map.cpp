/*
 * Draws the cluster map as one SVG document in a string. The survey's clusters are binned into
 * cells, 64 to a row, and the heights of title, grid and legend are added up first, because the
 * svg element at the top needs the full size. The grid is then drawn as merged rects with white
 * lines over them, followed by the legend and a caption. All coordinates come from the constants
 * below, and xml_escape handles the title and subtitle.
 */
#include "host_report/svg_map.h"

#include <algorithm>

#include "host_report/cluster_map.h"
#include "text/format.h"

namespace velk {

namespace {

constexpr uint32_t kColumns = 64;   // cells per row
// With 64 columns this allows 3072 cells.
constexpr uint32_t kMaxRows = 48;   // more clusters make bigger cells, not more rows
constexpr int kCell = 10;           // px, cell side
constexpr int kPitch = 11;          // px, cell side plus the gap
constexpr int kMargin = 16;
constexpr int kTitleHeight = 48;    // title and subtitle
constexpr int kLegendRow = 20;

// The grid and the legend both take their colours from here, so they can't disagree. White, the
// background colour, is left for a value outside the enumeration.
const char* fill_of(CellKind k) {
    switch (k) {
    case CellKind::Free: return "#e6e6e6";
    case CellKind::ContigFile: return "#2e9d48";
    case CellKind::Directory: return "#2f6fd0";
    case CellKind::FragFile: return "#d9372b";
    case CellKind::Fixed: return "#e3b505";
    case CellKind::Lost: return "#a040c0";
    case CellKind::Bad: return "#202020";
    }
    return "#ffffff";
}

}  // namespace

// The result is plain ASCII whatever the input, so it fits the UTF-8 declaration even when a label
// is in another code page. It works byte by byte: a two-byte UTF-8 letter becomes two question
// marks.
std::string xml_escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            out += (c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

std::string render_svg_map(const VolumeSurvey& s, bool with_fixed, const SvgMapText& text) {
    const uint32_t per_cell = clusters_per_cell(s.clusters, kColumns, kMaxRows);
    const std::vector<CellKind> cells = bin_cells(s.kinds, per_cell);
    // Rounded up, so a partly filled last row counts: 65 cells give 2 rows.
    const uint32_t rows = static_cast<uint32_t>((cells.size() + kColumns - 1) / kColumns);
    const std::vector<LegendItem> legend = legend_items(s, with_fixed);
    // Two entries share a row, so 5 entries need 3 rows.
    const int legend_rows = static_cast<int>((legend.size() + 1) / 2);

    const int grid_top = kMargin + kTitleHeight;
    // At least one row high, so a map without cells still has room between title and legend.
    const int grid_height = static_cast<int>(std::max<uint32_t>(rows, 1)) * kPitch;
    const int width = 2 * kMargin + static_cast<int>(kColumns) * kPitch;
    const int legend_top = grid_top + grid_height + 12;
    // The 28 px hold the caption line under the legend.
    const int height = legend_top + legend_rows * kLegendRow + 28 + kMargin;

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += strfmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                  width, height, width, height);
    out += "<title>" + xml_escape(text.title) + "</title>\n";
    out += strfmt("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);
    out += "<g font-family=\"sans-serif\" fill=\"#202020\">\n";
    out += strfmt("<text id=\"title\" x=\"%d\" y=\"%d\" font-size=\"16\" font-weight=\"bold\">%s</text>\n",
                  kMargin, kMargin + 16, xml_escape(text.title).c_str());
    out += strfmt("<text x=\"%d\" y=\"%d\" font-size=\"12\">%s</text>\n", kMargin, kMargin + 36,
                  xml_escape(text.subtitle).c_str());
    out += "</g>\n";

    // Runs of equal cells in a row become one rect (gaps drawn over them).
    out += "<g id=\"grid\">\n";
    for (uint32_t r = 0; r < rows; ++r) {
        size_t begin = static_cast<size_t>(r) * kColumns;
        // The last row may be short, so it ends with the cells.
        size_t end = std::min(cells.size(), begin + kColumns);
        for (size_t i = begin; i < end;) {
            size_t j = i;
            while (j < end && cells[j] == cells[i]) ++j;
            int x = kMargin + static_cast<int>(i - begin) * kPitch;
            int y = grid_top + static_cast<int>(r) * kPitch;
            // Takes off the gap after the last cell: 3 equal cells give 3 * 11 - 1 = 32 px, ending
            // where the third cell ends.
            int w = static_cast<int>(j - i) * kPitch - (kPitch - kCell);
            out += strfmt("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", x, y, w, kCell,
                          fill_of(cells[i]));
            i = j;
        }
    }
    out += "</g>\n";
    // Cell separators: vertical white lines through the runs.
    out += "<g id=\"gaps\" stroke=\"#ffffff\" stroke-width=\"1\">\n";
    for (uint32_t col = 1; col < kColumns; ++col) {
        int x = kMargin + static_cast<int>(col) * kPitch - 1;
        out += strfmt("<line x1=\"%d.5\" y1=\"%d\" x2=\"%d.5\" y2=\"%d\"/>\n", x, grid_top, x,
                      grid_top + grid_height);
    }
    out += "</g>\n";

    out += "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#202020\">\n";
    for (size_t n = 0; n < legend.size(); ++n) {
        // Even entries go to the left half and odd ones to the right: with a width of 736, entry 3
        // stands at x = 384 in the second row.
        int x = kMargin + static_cast<int>(n % 2) * (width / 2);
        int y = legend_top + static_cast<int>(n / 2) * kLegendRow;
        out += strfmt("<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\" stroke=\"#808080\" stroke-width=\"0.5\"/>\n",
                      x, y, fill_of(legend[n].kind));
        out += strfmt("<text x=\"%d\" y=\"%d\">%s (%u cluster%s)</text>\n", x + 18, y + 11, legend[n].label,
                      legend[n].clusters, legend[n].clusters == 1 ? "" : "s");
    }
    // Cluster numbers start at 2, so the last one is the count plus 1: 100 clusters are numbered 2
    // to 101.
    out += strfmt("<text x=\"%d\" y=\"%d\" fill=\"#606060\">1 cell = %u cluster%s, clusters 2 to %u, left to right, top to bottom</text>\n",
                  kMargin, legend_top + legend_rows * kLegendRow + 12, per_cell, per_cell == 1 ? "" : "s",
                  s.clusters + 1);
    out += "</g>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace velk
