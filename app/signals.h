// How a signal ends the service, outside signal context.
//
// SIGINT and SIGTERM are blocked in every thread and taken by one signal
// thread with sigwait. It appends the signal's exit-log line and stops the
// controller's polling loop; the main thread, back from the loop, then ends
// the process with exit(signal number), so that the exit functions (the MQTT
// client's teardown, then logExit) run while no other thread of the service
// uses what they tear down. Should the main thread not come back in time (a
// stop during start-up, while a connect blocks), the signal thread ends the
// process itself, writing the normal-exit line without the teardown.
// SIGSEGV gets both lines through plain system calls and ends the process at
// once with status 11. SIGHUP and SIGQUIT keep their default action.
#pragma once

class BarrierGateControl;

namespace app {

// Call in main before any other thread exists (threads started later inherit
// the blocked signals).
void install_signal_handling();

// The controller whose loop a stop signal ends. Returns false, attaching
// nothing, when a stop signal has come already: the caller then skips the
// loop. Main thread only.
bool attach_controller(BarrierGateControl* controller);

// Forgets the controller. Main thread only, before the controller goes.
void detach_controller();

// When a stop signal has come, ends the process with its number as the exit
// status and does not return. Main thread only.
void exit_if_signalled();

}  // namespace app

// Does the steps of a stop by SIGINT or SIGTERM on the signal thread: the
// exit-log line, then the stop of the service with `sig` as exit status.
void signalHandler(int sig);
