#pragma once
// Stop requests during the move: Ctrl-C (SIGINT), a termination request
// (SIGTERM, as a service manager sends) and a hangup of the terminal
// (SIGHUP) no longer end the process once the move has begun. Each is
// recorded; the move answers it at the next point where the volume is
// consistent, as it answers Esc and "y". A repeated request is answered at
// once with a line saying the stop is under way.
//
// SIGHUP is answered like SIGTERM: a hangup means nobody is left to answer
// a question, and a session that ends may send SIGKILL soon after, so the
// shortest way to a consistent volume is taken. A caller that ignores a
// signal (nohup, a background job of a script) keeps it ignored: under nohup
// the run goes on to its end.
// SIGQUIT (Ctrl-\) keeps its default: it is the user's way to end the process
// at once, and the journal finishes such a run on the next start.

namespace velk::stop_signals {

// Notes which of the signals the caller has ignored. Called once at start,
// before anything changes their handlers.
void note_caller_dispositions();

// From now to the end of the process the signals are recorded, not fatal.
void watch();

// The first signal recorded since watch(), or 0.
int asked();

// Readable once per recorded signal, so a wait for a key can be woken; -1
// before watch(). take_wake() empties it: true when it held anything.
int wake_fd();
bool take_wake();

// "Ctrl-C", "SIGTERM", "SIGHUP": how the note of the stop names a signal.
const char* name_of(int sig);

}  // namespace velk::stop_signals
