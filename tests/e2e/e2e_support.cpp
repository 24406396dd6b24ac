/*
 * Runs external programs to completion and turns what they leave behind into values a test can
 * compare. The other helpers build on run(): must() asserts on its status, and mtools_files() has
 * it copy an image's files to a host directory, which read_tree() then loads. The child's streams
 * are files, not pipes, so large output cannot block it while the parent waits.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velk::e2e {

namespace fs = std::filesystem;

namespace {

std::string slurp_fd(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& stdin_bytes) {
    RunResult r;
    TempDir io;
    const std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");
    {
        // The inner scope closes the file, so all bytes are flushed before the child opens it.
        std::ofstream f(in, std::ios::binary);
        f << stdin_bytes;
    }
    std::vector<std::string> envs{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                  "MTOOLS_SKIP_CHECK=1", "LC_ALL=C"};
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    // These pointers borrow from argv and envs, so neither may change before the exec.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || fe < 0) _exit(126);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        // The name is looked up in the parent's PATH, not the one in cenv; a failed exec shows up
        // as status 127.
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork or a child killed by a signal leaves status at -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    int fo = open(out.c_str(), O_RDONLY), fe = open(err.c_str(), O_RDONLY);
    if (fo >= 0) {
        r.out = slurp_fd(fo);
        close(fo);
    }
    if (fe >= 0) {
        r.err = slurp_fd(fe);
        close(fe);
    }
    return r;
}

void must(const std::vector<std::string>& argv) {
    RunResult r = run(argv);
    std::string cmd;
    for (auto& a : argv) cmd += a + " ";
    // A failure returns from must() only; the calling test carries on.
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.out << r.err;
}

std::map<std::string, std::vector<uint8_t>> read_tree(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    // The iterator would throw on a missing directory.
    if (!fs::exists(dir)) return files;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path(), std::ios::binary);
        files[fs::relative(e.path(), dir).string()] =
            std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return files;
}

std::map<std::string, std::vector<uint8_t>> mtools_files(const std::string& image, TempDir& tmp,
                                                          const std::string& subdir) {
    // Use a new subdir per call, or files from an earlier copy are returned too.
    const std::string dir = tmp.file(subdir);
    fs::create_directories(dir);
    RunResult r = run({"mcopy", "-s", "-n", "-m", "-i", image, "::*", dir + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_tree(dir);
}

}  // namespace velk::e2e
