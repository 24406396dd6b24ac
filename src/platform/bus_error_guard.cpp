#include "platform/bus_error_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace velk {

namespace {

// The copy in progress on this thread, if any: where the handler jumps back to.
thread_local sigjmp_buf* active_copy = nullptr;
struct sigaction previous_action {};

void on_bus_error(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* back = active_copy) {
        active_copy = nullptr;
        siglongjmp(*back, 1);
    }
    // Not ours: hand it to whoever had it before, or let the default action
    // happen when the faulting instruction runs again.
    if (previous_action.sa_flags & SA_SIGINFO) {
        if (previous_action.sa_sigaction) previous_action.sa_sigaction(sig, info, context);
        return;
    }
    if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN &&
        previous_action.sa_handler) {
        previous_action.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER leaves SIGBUS unblocked after the jump out of the
        // handler, so the jump need not restore the signal mask (which would
        // cost a system call on every copy).
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_action);
    });
}

}  // namespace

bool copy_guarding_bus_errors(void* dst, const void* src, size_t len) {
    install_handler();
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0) return false;  // the handler jumped here
    active_copy = &back;
    // Keep the compiler from moving the copy out from under the guard.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    active_copy = nullptr;
    return true;
}

}  // namespace velk
