#pragma once
// The cluster map as an SVG picture: a title line naming the volume, a line
// of figures, the grid of cells and a legend with each kind's cluster count.
#include <string>

#include "host_report/volume_survey.h"

namespace velk {

struct SvgMapText {
    std::string title;     // e.g. "Drive C: DATA (disk.img)"
    std::string subtitle;  // figures under the title
};

// A complete, well-formed SVG document.
std::string render_svg_map(const VolumeSurvey& s, bool with_fixed, const SvgMapText& text);

// Text escaped for XML character data and attribute values.
std::string xml_escape(const std::string& text);

}  // namespace velk
