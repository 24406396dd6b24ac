#pragma once
// A built executable that a test talks to while it runs: keys sent to its
// standard input, its output watched for a prompt, signals sent at a known
// point. Standard input is a pipe, or a pseudo-terminal that is the child's
// controlling terminal (typed Ctrl-C then reaches it as the terminal's
// interrupt); standard output and error go to the same place, in order.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace velk::test {

struct LiveSpec {
    std::string binary;
    std::vector<std::string> args;  // without argv[0]
    std::map<std::string, std::string> env;  // the whole environment besides PATH
    bool terminal = false;
    std::vector<int> ignored_signals;  // ignored in the child, as nohup does
};

class LiveProcess {
public:
    explicit LiveProcess(const LiveSpec& launch);
    ~LiveProcess();  // kills a child still running
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends bytes to the child's input (typed, on a terminal).
    bool send(const std::string& bytes);
    // Waits until `text` has appeared in the output; false when the output
    // ended or nothing new came for a minute (a hang fails, it does not block).
    bool wait_for(const std::string& text);
    void signal(int sig);
    // Reads the output to its end and reaps the child.
    void finish();
    int exit_status() const { return exit_status_; }  // -1 unless it exited
    int killed_by() const { return killed_by_; }      // 0 unless a signal ended it
    const std::string& output() const { return output_; }
    // The terminal's local modes as the child left them (terminal only).
    unsigned terminal_lflag() const;

private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int input_ = -1;   // pipe's write end, or the terminal's master
    int output_fd_ = -1;
    bool reaped_ = false;
    int exit_status_ = -1;
    int killed_by_ = 0;
    std::string output_;
};

}  // namespace velk::test
