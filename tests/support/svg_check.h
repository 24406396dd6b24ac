#pragma once
// Parses an SVG document with python3's XML parser (an independent checker)
// and reports its title, its legend text and the number of grid cells.
#include <string>

namespace velk::test {

struct SvgFacts {
    bool well_formed = false;
    std::string error;
    std::string title;   // the <title> element
    std::string legend;  // the text of the group with id "legend", lines joined by '\n'
    int grid_rects = 0;  // rect elements in the group with id "grid"
};

SvgFacts check_svg(const std::string& svg);

}  // namespace velk::test
