/*
 * Runs a shell command or the built velk through run_process with the scratch directory as working
 * directory, so relative names such as "img" resolve there.
 */
#include "support/image_commands.h"

namespace velk::test {

ProcessResult shell_in(const TempDir& dir, const std::string& command, const std::string& locale) {
    ProcessSpec proc;
    proc.binary = "/bin/sh";
    proc.args = {"-c", command};
    proc.cwd = dir.path();
    proc.env = {{"MTOOLS_SKIP_CHECK", "1"}};
    // With an empty locale, LC_ALL is not set here at all.
    if (!locale.empty()) proc.env["LC_ALL"] = locale;
    return run_process(proc);
}

ProcessResult velk_on_img(const TempDir& dir, const std::vector<std::string>& args) {
    ProcessSpec proc;
    proc.binary = VELK_BINARY;
    proc.args = args;
    proc.cwd = dir.path();
    proc.env = {{"VELK_DRIVE_C", "img"}, {"COLUMNS", "80"}};
    return run_process(proc);
}

}  // namespace velk::test
