// make install from the source tree with a build directory of its own and a
// staging DESTDIR: exactly the command, its manual page and BOOT.DAT, laid
// out under PREFIX, and make uninstall takes them away again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velk::test::ProcessResult;
using velk::test::run_process;
using velk::test::TempDir;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory()) files.insert(fs::relative(it->path(), root).string());
    return files;
}

// make in the source tree, with nothing of a calling make's job server and
// every location given on the command line.
ProcessResult make_target(const std::string& target, const TempDir& tmp) {
    const std::string command = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C '" + std::string(VELK_SOURCE_DIR) +
                                "' " + target + " BUILD='" + tmp.file("build") + "' DESTDIR='" + tmp.file("stage") +
                                "' PREFIX=/usr JOBS=2 CMAKE_FLAGS=-DVELK_TESTS=OFF";
    velk::test::ProcessSpec proc;
    proc.binary = "/bin/sh";
    proc.args = {"-c", command};
    proc.merge_streams = true;
    return run_process(proc);
}

TEST(Install, LaysOutTheCommandItsPageAndBootDatUnderPrefixAndUninstallRemovesThem) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const ProcessResult installed = make_target("install", tmp);
    ASSERT_EQ(installed.exit_status, 0) << installed.out;

    const std::string usr = tmp.file("stage") + "/usr";
    EXPECT_EQ(files_under(tmp.file("stage")),
              (std::set<std::string>{"usr/bin/velk", "usr/share/man/man1/velk.1", "usr/share/velk/BOOT.DAT"}));
    EXPECT_EQ(mode_of(usr + "/bin/velk"), 0755u);
    EXPECT_EQ(mode_of(usr + "/share/man/man1/velk.1"), 0644u);
    EXPECT_EQ(mode_of(usr + "/share/velk/BOOT.DAT"), 0644u);
    EXPECT_EQ(slurp(usr + "/share/man/man1/velk.1"), slurp(std::string(VELK_SOURCE_DIR) + "/doc/velk.1"));
    EXPECT_EQ(slurp(usr + "/share/velk/BOOT.DAT"), slurp(std::string(VELK_SOURCE_DIR) + "/examples/BOOT.DAT"));

    // The installed command is a working velk: the same version line as the
    // one the suite tests.
    velk::test::ProcessSpec installed_velk, built_velk;
    installed_velk.binary = usr + "/bin/velk";
    installed_velk.args = built_velk.args = {"--version"};
    built_velk.binary = VELK_BINARY;
    const ProcessResult version = run_process(installed_velk);
    const ProcessResult reference = run_process(built_velk);
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, reference.out);
    EXPECT_NE(version.out.find("ver."), std::string::npos);

    const ProcessResult removed = make_target("uninstall", tmp);
    ASSERT_EQ(removed.exit_status, 0) << removed.out;
    EXPECT_TRUE(files_under(tmp.file("stage")).empty());
    EXPECT_FALSE(fs::exists(usr + "/share/velk"));
}

}  // namespace
