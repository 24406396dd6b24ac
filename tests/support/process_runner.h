#pragma once
// Runs a built executable as a user would: its own arguments, environment
// (VELK* variables of the caller removed, the given ones added), working
// directory and standard input; both output streams captured apart.
#include <map>
#include <string>
#include <vector>

namespace velk::test {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out, err;
};

struct ProcessSpec {
    std::string binary;
    std::vector<std::string> args;  // without argv[0]
    std::map<std::string, std::string> env;
    std::string stdin_text;  // fed through a file; empty: an empty input
    std::string cwd;         // empty: the caller's
    bool merge_streams = false;  // standard error into `out`, in write order
};

ProcessResult run_process(const ProcessSpec& spec);

// A fresh directory (mkdtemp) removed with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace velk::test
