#pragma once
// A pseudo-terminal pair for keyboard tests: the slave side stands for the
// user's terminal, and its mode flags tell raw from cooked.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace velk::test {

struct PtyPair {
    int master = -1, slave = -1;
    PtyPair() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
    }
    ~PtyPair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    tcflag_t lflag() const {
        struct termios t {};
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
    // Unechoed single keys, as the keyboard sets them.
    bool raw() const { return !(lflag() & ICANON) && !(lflag() & ECHO); }
};

}  // namespace velk::test
