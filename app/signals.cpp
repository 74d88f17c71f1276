#include "app/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/exit_log.h"
#include "gate/barrier_gate_control.h"
#include "tools/signal_stack.h"

namespace {

// Within the 2 s a supervisor may allow for a stop, leaving room for the exit
// functions.
constexpr auto kMainThreadGrace = std::chrono::milliseconds(1500);

// Never destroyed: the signal thread may still wait on it while the main
// thread ends the service and runs the exit functions.
struct StopState {
    std::mutex mutex;
    std::condition_variable changed;
    BarrierGateControl* attached = nullptr;  // guarded by mutex
    int signal = 0;                          // guarded by mutex
    bool main_exiting = false;               // guarded by mutex
};

StopState& stop_state() {
    static StopState* const state = new StopState;
    return *state;
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void end_without_main_thread(int sig) {
    StopState& state = stop_state();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.changed.wait_for(lock, kMainThreadGrace, [&] { return state.main_exiting; })) {
        return;
    }
    app::log_exit_without_teardown();
    ::_exit(sig);
}

void wait_for_stop_signals() {
    tools::use_alternate_signal_stack();
    const sigset_t set = stop_signals();
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    signalHandler(sig);
    end_without_main_thread(sig);
}

void on_fatal_signal(int sig) {
    app::log_fatal_signal(sig);
    ::_exit(sig);
}

// On the alternate stack that every thread of the service has, so that a
// stack overflow on any of them still gets its lines.
void install_crash_handler() {
    tools::use_alternate_signal_stack();
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // sa_flags is an int, and SA_RESETHAND its sign bit: the flags are a bit
    // pattern, which the conversion keeps.
    action.sa_flags = static_cast<int>(SA_ONSTACK | SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
}

}  // namespace

void signalHandler(int sig) {
    logSignal(sig);
    StopState& state = stop_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.signal = sig;
    if (state.attached != nullptr) {
        state.attached->stop();
    }
    state.changed.notify_all();
}

namespace app {

void install_signal_handling() {
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_for_stop_signals).detach();
    install_crash_handler();
}

ControllerAttachment::ControllerAttachment(BarrierGateControl& controller) {
    StopState& state = stop_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.signal != 0) {
        return;
    }
    state.attached = &controller;
    attached_ = true;
}

ControllerAttachment::~ControllerAttachment() {
    StopState& state = stop_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.attached = nullptr;
}

int take_stop_signal() {
    StopState& state = stop_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.signal != 0) {
        state.main_exiting = true;
        state.changed.notify_all();
    }
    return state.signal;
}

}  // namespace app
