// The two console streams of the built command keep their write order when
// they share one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process_runner.h"

namespace velk {
namespace {

TEST(HostConsole, StreamsInterleaveInWriteOrder) {
    test::ProcessSpec proc{VELK_BINARY, {"-a", "-q"}, {}, "", ""};
    proc.merge_streams = true;
    test::ProcessResult r = test::run_process(proc);
    EXPECT_EQ(r.exit_status, 255);
    // A file gets no screen clear.
    EXPECT_EQ(r.out,
              "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n"
              "Error : Parameter error.\n");
}

TEST(HostConsole, ClosedReaderDoesNotKillTheRun) {
    // Standard output is a pipe nobody reads: the usage text is lost, the
    // status is still that of the run.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(VELK_BINARY, VELK_BINARY, "-?", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[0]);
    close(p[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velk
