// How a signal ends the service, outside signal context.
//
// SIGINT and SIGTERM are blocked in every thread and taken by one signal
// thread with sigwait. It appends the signal's exit-log line and stops the
// controller's polling loop; the main thread, back from the loop, then takes
// the end over (take_stop_signal) and ends the service in order, main
// returning the signal's number as the exit status. Should the main thread not
// come back in time (a stop during start-up, while a connect blocks), the
// signal thread ends the process itself, writing the normal-exit line without
// the teardown.
// SIGSEGV gets both lines through plain system calls and ends the process at
// once with status 11. SIGHUP and SIGQUIT keep their default action.
#pragma once

class BarrierGateControl;

namespace app {

// Call in main before any other thread exists (threads started later inherit
// the blocked signals).
void install_signal_handling();

// The controller whose loop a stop signal ends, from the construction of this
// object to its end. Main thread only.
class ControllerAttachment {
  public:
    // Attaches nothing when a stop signal has come already: attached() is
    // then false, and the caller skips the loop.
    explicit ControllerAttachment(BarrierGateControl& controller);
    // Forgets the controller, before the controller goes.
    ~ControllerAttachment();
    ControllerAttachment(const ControllerAttachment&) = delete;
    ControllerAttachment& operator=(const ControllerAttachment&) = delete;

    bool attached() const { return attached_; }

  private:
    bool attached_ = false;
};

// The number of the stop signal that has come, 0 for none. When there is one,
// the signal thread leaves the end of the process to the main thread from
// then on (its fall-back end does not come). Main thread only, once the
// controller is detached.
int take_stop_signal();

}  // namespace app

// Does the steps of a stop by SIGINT or SIGTERM on the signal thread: the
// exit-log line, then the stop of the service with `sig` as exit status.
void signalHandler(int sig);
