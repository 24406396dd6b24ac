/*
 * Checks an SVG by writing it and a small Python script to a fresh temporary directory, running
 * the script and reading its answer from a pipe. The two sides talk in lines that begin with a
 * keyword, so a change to what the script prints needs the same change in the parsing loop. The
 * temporary files are gone before the answer is parsed.
 */
#include "support/svg_check.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velk::test {

namespace {

// ElementTree puts the namespace in front of each tag, so a root without the SVG namespace is an
// error. Legend text is found at any depth, but only rects directly inside the grid group are
// counted.
const char* kScript = R"PY(
import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print('ERROR ' + str(e)); sys.exit(0)
if root.tag != ns + 'svg':
    print('ERROR root is ' + root.tag); sys.exit(0)
print('OK')
t = root.find(ns + 'title')
print('TITLE ' + ((t.text or '') if t is not None else ''))
for g in root.iter(ns + 'g'):
    if g.get('id') == 'legend':
        for x in g.iter(ns + 'text'):
            print('LEGEND ' + (x.text or ''))
    if g.get('id') == 'grid':
        print('RECTS %d' % len(g.findall(ns + 'rect')))
)PY";

}  // namespace

SvgFacts check_svg(const std::string& svg) {
    SvgFacts f;
    char dir_tpl[] = "/tmp/velk-svg-XXXXXX";
    if (!mkdtemp(dir_tpl)) {
        f.error = "mkdtemp failed";
        return f;
    }
    std::string dir = dir_tpl;
    std::ofstream(dir + "/map.svg") << svg;
    std::ofstream(dir + "/check.py") << kScript;
    std::string cmd = "python3 " + dir + "/check.py " + dir + "/map.svg";
    std::string output;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
        pclose(p);
    }
    // rmdir removes only an empty directory, so both files go first.
    std::remove((dir + "/map.svg").c_str());
    std::remove((dir + "/check.py").c_str());
    rmdir(dir.c_str());

    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "OK") f.well_formed = true;
        else if (line.rfind("ERROR ", 0) == 0) f.error = line.substr(6);
        else if (line.rfind("TITLE ", 0) == 0) f.title = line.substr(6);
        else if (line.rfind("LEGEND ", 0) == 0) f.legend += line.substr(7) + "\n";
        else if (line.rfind("RECTS ", 0) == 0) f.grid_rects = std::atoi(line.c_str() + 6);
    }
    // If python3 cannot start, neither OK nor ERROR arrives, and this supplies the error.
    if (!f.well_formed && f.error.empty()) f.error = "no answer from python3: " + output;
    return f;
}

}  // namespace velk::test
