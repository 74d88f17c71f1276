/*
 * Steps simulated time from one event to the next while a controller's loop runs: each pause picks
 * the nearest event, moves the clock there and then lets the broker hand over what is due.
 */
#include "support/scripted_world.h"

#include <algorithm>

namespace testsupport {

gate::RequestHistory MemoryState::load() {
    return text_.empty() ? gate::RequestHistory() : gate::RequestHistory::from_state(text_);
}

gate::Environment ScriptedWorld::environment(gate::BrokerSide& broker) {
    return gate::Environment{bus_, broker, state_, *this, manager_};
}

void ScriptedWorld::run(BarrierGateControl& controller, Moment end) {
    end_ = end;
    running_ = &controller;
    controller.exec();
    running_ = nullptr;
}

void ScriptedWorld::pause(gate::Clock::duration pause, Moment next_deadline) {
    const Moment now = time_.now();
    Moment next = next_deadline > now ? next_deadline : now + pause;
    if (const auto bytes = bus_.next_arrival()) {
        next = std::min(next, *bytes);
    }
    if (const auto message = broker_.next_delivery()) {
        next = std::min(next, *message);
    }
    // At least one tick forward, so that bytes already due but still unread cannot hold the clock
    // still.
    next = std::max(next, now + gate::Clock::duration(1));
    if (next > end_) {
        running_->stop();
        return;
    }
    time_.move_to(next);
    broker_.hand_due();
}

}  // namespace testsupport
