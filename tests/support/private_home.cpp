// The suite's own home directory. velk keeps per-user state under HOME (the
// journals of block devices, the index of pending journals), and the
// binaries the tests start inherit the suite's environment: a temporary
// home keeps the user's own untouched and each test process's runs from
// finding another's entries. A test that needs a home of its own names it.
#include <cstdlib>

#include "support/temp_dir.h"

namespace velk::test {
namespace {

struct PrivateHome {
    TempDir dir;
    PrivateHome() {
        if (!dir.ok()) return;
        ::setenv("HOME", dir.path().c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
    }
};

const PrivateHome private_home;

}  // namespace
}  // namespace velk::test
