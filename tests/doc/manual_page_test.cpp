// The manual page doc/velk.1: it passes mandoc's lint at warning level,
// renders without a diagnostic, holds the sections a manual page must have,
// and names every switch, long option and setting the README and
// doc/testing.md list, so they cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/process_runner.h"

namespace {

using velk::test::ProcessResult;
using velk::test::run_process;

const std::string kPage = std::string(VELK_SOURCE_DIR) + "/doc/velk.1";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ProcessResult shell(const std::string& command) {
    velk::test::ProcessSpec proc;
    proc.binary = "/bin/sh";
    proc.args = {"-c", command};
    return run_process(proc);
}

// The page as a reader sees it: plain text, overstrike removed.
std::string rendered_page() {
    ProcessResult r = shell("mandoc -Tutf8 -W warning '" + kPage + "' | col -b");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The first-column entries of the table rows of `document` (a path below the
// source tree) that follow `heading` (a line of it) up to the first line
// that is not a table row: "| `-xp[n]` | ..." gives "-xp".
std::set<std::string> document_table_names(const std::string& document, const std::string& heading_pattern) {
    const std::string text = slurp(std::string(VELK_SOURCE_DIR) + "/" + document);
    std::set<std::string> names;
    std::istringstream lines(text);
    std::string line;
    bool in_table = false, seen_heading = false;
    const std::regex heading(heading_pattern);
    const std::regex row(R"(^\| `([^`]+)`(, `([^`]+)`)? \|)");
    while (std::getline(lines, line)) {
        if (!seen_heading) {
            seen_heading = std::regex_search(line, heading);
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;  // the header and rule rows
        for (int group : {1, 3}) {
            if (!m[group].matched) continue;
            // The name without its placeholders: "-fNAME" -> "-f", "-BDIR" ->
            // "-B", "-xp[n]" -> "-xp", "--map=FILE.svg" -> "--map=".
            const std::string cell = m[group].str();
            std::smatch name;
            if (std::regex_search(cell, name, std::regex(R"(^(--[a-z-]+=?|-(?:[a-z]+|[A-Z?])|[A-Z][A-Z_]*))")))
                names.insert(name[1].str());
        }
    }
    return names;
}

TEST(ManualPage, PassesMandocLintAtWarningLevel) {
    ProcessResult r = shell("mandoc -T lint -W warning '" + kPage + "'");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

TEST(ManualPage, GroffRendersItWithoutAWarning) {
    ProcessResult r = shell("groff -man -Tutf8 -ww -z '" + kPage + "'");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(ManualPage, HasTheSectionsOfAManualPage) {
    const std::string page = rendered_page();
    size_t last = 0;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                                "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
        const size_t at = page.find("\n" + std::string(section) + "\n");
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GT(at, last) << section << " is out of order";
        last = at;
    }
    EXPECT_NE(page.find("velk - defragment a FAT12, FAT16 or FAT32 volume"), std::string::npos);
    EXPECT_NE(page.find("fsck.fat(8), mtools(1)"), std::string::npos);
}

struct NamedList {
    const char* name;
    const char* document;        // the file that holds the table
    const char* heading;  // a regex for its line before the table
    size_t at_least;             // guards against a layout the reader misses
};

void PrintTo(const NamedList& l, std::ostream* os) { *os << l.name; }

class ManualPageNames : public ::testing::TestWithParam<NamedList> {};

TEST_P(ManualPageNames, EveryReadmeEntryIsDescribed) {
    const std::string page = rendered_page();
    const std::set<std::string> names = document_table_names(GetParam().document, GetParam().heading);
    EXPECT_GE(names.size(), GetParam().at_least);
    for (const std::string& name : names) {
        // An entry starts a tagged paragraph, alone or after a sibling
        // ("VELK_FAIL_READ, VELK_FAIL_WRITE").
        const std::string quoted = std::regex_replace(name, std::regex(R"([.?*+\[\](){}|\\^$])"), R"(\$&)");
        const std::regex entry("\n {7}(\\S+, )?" + quoted);
        EXPECT_TRUE(std::regex_search(page, entry)) << name << " is not described";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readme, ManualPageNames,
    ::testing::Values(NamedList{"dos_switches", "README.md", "^\\| switch \\| meaning", 14},
                      NamedList{"long_options", "README.md", "^\\| option \\| meaning", 6},
                      NamedList{"settings", "doc/testing.md", "^\\| variable \\| meaning", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManualPage, DescribesTheHostOptionsAndSettingsTheReadmeLeavesToIt) {
    const std::string page = rendered_page();
    for (const char* name : {"--json", "--journal=path", "--no-journal", "VELK_DRIVE_x", "VELK_CURRENT_DRIVE",
                             "VELK_POWER_CUT=N[:SEED]", "NO_COLOR", "COLUMNS", "VELK.DAT"})
        EXPECT_NE(page.find("\n       " + std::string(name)), std::string::npos) << name;
}

// What keeps a run from rewriting a volume, and what a run that only reads
// does instead, as the refusal and the warning say it.
TEST(ManualPage, TellsWhatKeepsARunFromRewritingAVolume) {
    std::string page = rendered_page();
    page = std::regex_replace(page, std::regex("\\s+"), " ");
    for (const char* says : {"\"Error : Drive C: is in use by another program.\"", "names the process (pid and command)",
                             "open for writing, open read-only, or a lock on it", "served by a FUSE file system",
                             "held by an emulator", "open-file-description lock", "go on with a warning",
                             "lock is taken before its journal is looked at", "neither read nor removed"})
        EXPECT_NE(page.find(says), std::string::npos) << says;
}

}  // namespace
