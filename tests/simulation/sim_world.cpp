#include "simulation/sim_world.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "simulation/line_capture.h"

namespace simulation {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Any moment far from the clock's zero, so that no "never" of the controller
// (a time point of zero) is taken for a moment of the run.
const Time kStart = Time(std::chrono::hours(1000));
constexpr Duration kQuietAtEnd = milliseconds(300);
constexpr Duration kLongestEndWait = seconds(10);
constexpr Duration kStatusLookEvery = milliseconds(100);

enum Purpose : std::uint64_t { kClientSeeds = 10, kSlackDraws = 11, kLatenessDraws = 12 };

}  // namespace

World::World(const Scenario& scenario, bool trace)
    : scenario_(scenario),
      start_(kStart),
      end_(kStart + scenario.settings.length),
      timeline_(kStart),
      checker_(scenario, kStart),
      client_seeds_(derive_seed(scenario.seed, kClientSeeds)),
      slack_(derive_seed(scenario.seed, kSlackDraws)),
      lateness_(derive_seed(scenario.seed, kLatenessDraws)),
      bus_(timeline_, checker_, lateness_, scenario.settings),
      broker_(timeline_, checker_, scenario.settings),
      store_(timeline_, checker_),
      client_(timeline_, checker_, broker_, client_seeds_, scenario.settings) {
    if (trace) {
        checker_.trace();
    }
}

World::~World() = default;

std::optional<Checker::Failure> World::run() {
    LineCapture capture([this](const std::string& line) { checker_.line(timeline_.now(), line); });
    schedule();
    start_controller();
    for (;;) {
        controller_->exec();
        end_controller();
        if (finished_ || checker_.failure()) {
            break;
        }
        // The controller stops only for a failure, the end of the run or a restart, so restart_ is
        // set here. The time to come back is worked out before the reset: a stop at 12 s with 3 s
        // of downtime starts the next controller at 15 s. Bus and broker events go on meanwhile.
        const Time back = timeline_.now() + restart_->downtime;
        restart_.reset();
        timeline_.run_until(back, [this] { return checker_.failure().has_value(); });
        if (checker_.failure()) {
            break;
        }
        start_controller();
    }
    return checker_.failure();
}

void World::start_controller() {
    checker_.controller_started(timeline_.now(), store_.durable());
    store_.controller_started();
    nlohmann::json config = scenario_.settings.config();
    controller_ = std::make_unique<BarrierGateControl>(
        config, scenario_.settings.gates, scenario_.settings.initial_colour,
        gate::Environment{bus_, client_, store_, *this, *this});
}

void World::end_controller() {
    const bool orderly = !dead_;
    controller_.reset();
    if (orderly && !checker_.failure()) {
        checker_.controller_stopped(timeline_.now(), store_.durable());
    }
    dead_ = false;
    bus_.set_dead(false);
    client_.set_dead(false);
}

void World::pause(Duration pause, Time next_deadline) {
    const Time now = timeline_.now();
    checker_.after_pass(now);
    if (checker_.failure()) {
        controller_->stop();
        return;
    }
    if (over(now)) {
        checker_.finish(now, end_state());
        finished_ = true;
        checker_.controller_stopping();
        controller_->stop();
        return;
    }
    Time wake = next_deadline > now ? next_deadline : now + pause;
    if (const std::optional<Time> next = timeline_.next()) {
        wake = std::min(wake, *next);
    }
    if (now < end_) {
        wake = std::min(wake, end_);
    }
    if (scenario_.settings.wake_slack > Duration::zero()) {
        wake += slack_.between(Duration::zero(), scenario_.settings.wake_slack);
    }
    timeline_.run_until(wake, [this] { return halted(); });
    if (restart_) {
        if (restart_->crash) {
            dead_ = true;
            store_.killed();
            bus_.set_dead(true);
            client_.set_dead(true);
        } else {
            checker_.controller_stopping();
        }
        controller_->stop();
    } else if (checker_.failure()) {
        controller_->stop();
    }
}

bool World::over(Time now) const {
    // Activity includes replies already scheduled, whose end may lie ahead and then holds the run
    // open. With the end at 60 s and the last byte at 59.9 s, the run is over at 60.2 s; a bus
    // that never falls quiet ends it at 70 s.
    return now >= end_ &&
           (now - bus_.last_activity() >= kQuietAtEnd || now >= end_ + kLongestEndWait);
}

EndState World::end_state() const {
    EndState state;
    state.held = bus_.held();
    state.last_codes = bus_.last_codes();
    for (const auto& gate : scenario_.settings.gates) {
        const auto kept = broker_.gate_states().find(std::string(kGateStatusTopic) + "/" +
                                                     std::to_string(gate.first));
        state.views[gate.first] = kept == broker_.gate_states().end()
                                      ? std::nullopt
                                      : std::optional<tools::Bytes>(kept->second);
    }
    state.status_line = status_line_;
    return state;
}

bool World::status_due(Time now) {
    if (now - last_status_look_ < kStatusLookEvery) {
        return false;
    }
    // Moved on only when a look is granted, so refused calls do not postpone the next one.
    last_status_look_ = now;
    return true;
}

void World::status(const std::string& text) {
    status_line_ = text;
    checker_.status_line(timeline_.now(), text, broker_.link_up());
}

void World::schedule() {
    std::uint64_t id = 0;
    for (const Event& event : scenario_.events) {
        const Time at = start_ + event.at;
        // Counted over events of every kind, so each gate fault has an id of its own by which the
        // bus matches its end to its beginning.
        ++id;
        std::visit(
            [this, at, id](const auto& what) {
                using What = std::decay_t<decltype(what)>;
                if constexpr (std::is_same_v<What, GateFault>) {
                    schedule(what, at, id);
                } else {
                    schedule(what, at);
                }
            },
            event.what);
    }
}

void World::schedule(const Request& request, Time at) {
    timeline_.at(
        at, [this, request] { broker_.operator_publishes(request.payload, request.retained); });
}

void World::schedule(const Flood& flood, Time at) {
    for (unsigned i = 0; i < flood.count; ++i) {
        const Payload payload = flood.payload(i);
        const bool retained = flood.retained;
        // The first message goes out at the event's own time: a gap of 10 ms and a count of 3 give
        // offsets of 0, 10 and 20 ms.
        timeline_.at(at + flood.gap * i,
                     [this, payload, retained] { broker_.operator_publishes(payload, retained); });
    }
}

void World::schedule(const GateFault& fault, Time at, std::uint64_t id) {
    timeline_.at(at, [this, fault, id] { bus_.begin(fault, id); });
    timeline_.at(at + fault.length, [this, fault, id] { bus_.end(fault, id); });
}

void World::schedule(const Unplug& unplug, Time at) {
    timeline_.at(at, [this] { bus_.unplug(); });
    timeline_.at(at + unplug.length, [this] { bus_.plug_in(); });
}

void World::schedule(const BrokerFault& fault, Time at) {
    const BrokerFaultKind kind = fault.kind;
    timeline_.at(at, [this, kind] { broker_.begin(kind); });
    // A kick happens at one moment, so it has no end to schedule.
    if (kind != BrokerFaultKind::kKick) {
        timeline_.at(at + fault.length, [this, kind] { broker_.end(kind); });
    }
}

void World::schedule(const StoreFault& fault, Time at) {
    timeline_.at(at, [this, fault] { store_.begin(fault); });
    timeline_.at(at + fault.length, [this, fault] { store_.end(fault); });
}

void World::schedule(const Restart& restart, Time at) {
    timeline_.at(at, [this, restart] {
        // Only noted here, because the event can run inside the controller's own call of pause(),
        // where it must not be destroyed; pause() acts on it afterwards. A restart that falls in a
        // downtime or while another is pending is dropped.
        if (controller_ && !restart_) {
            restart_ = restart;
        }
    });
}

}  // namespace simulation
