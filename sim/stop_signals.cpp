#include "sim/stop_signals.h"

namespace gatesim {

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

sigset_t stop_set() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    return stops;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t stops = stop_set();
    pthread_sigmask(SIG_BLOCK, &stops, &previous_mask_);
    wait_mask_ = previous_mask_;
    sigdelset(&wait_mask_, SIGINT);
    sigdelset(&wait_mask_, SIGTERM);

    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
}

// The mask first: a signal still pending then meets this handler, not the
// default action that would end the process before its exit status is set.
StopSignals::~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
}

bool StopSignals::requested() const {
    return stop_requested != 0;
}

}  // namespace gatesim
