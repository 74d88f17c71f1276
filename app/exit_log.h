// The exit log "exit_log.txt" in the working directory: one line for a stop
// by signal, one for every orderly end of the process. Only ever appended to.
#pragma once

// Registered with atexit first thing in main: appends "Program exited
// normally.", or writes "Failed to open log file!" on standard error. Runs on
// whichever thread ends the process.
void logExit();

// Appends "Program exited due to signal: N", or writes "Failed to open log
// file!" on standard error. Not for signal context: the signal thread calls it.
void logSignal(int sig);

namespace app {

// The two lines of a fatal signal, with plain system calls only, so that it
// may run inside a signal handler: "Program exited due to signal: N" and
// "Program exited normally.", or "Failed to open log file!" twice on
// descriptor 2 (with the error priority's prefix when that is the journal).
void log_fatal_signal(int sig);

// "Program exited normally." with plain system calls, for a process that must
// end without its exit functions.
void log_exit_without_teardown();

}  // namespace app
