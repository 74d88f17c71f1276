// Drawing a scenario from its seed.
#include <algorithm>

#include "simulation/random.h"
#include "simulation/scenario.h"
#include "simulation/wire.h"

namespace simulation {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Top of the range for gate addresses and for the wrong addresses that gates answer with. Both are
// drawn from 1 up, so 0 is not drawn.
constexpr int kHighestAddress = 247;
// Orders draw from this list, which mixes letter case and holds a colour that kColours lacks.
// Floods and the failsafe colour draw from kColours alone.
const std::vector<std::string> kStatuses = {"red", "green", "yellow", "Red", "GREEN", "blue"};
const std::vector<std::string> kColours = {"red", "green", "yellow"};

// What the seed's draws are for, each with a sequence of its own.
enum Purpose : std::uint64_t { kSettingsDraws, kScheduleDraws };

// Seven times in ten the addresses run from 1 without a hole: a count of 3 gives 1, 2 and 3.
// Otherwise they are scattered over the whole range. Each gate is named by its address in decimal,
// and there is at least one gate, which gate_address() relies on.
std::map<int, std::string> draw_gates(Random& random) {
    const int count = static_cast<int>(random.between(1, 12));
    std::map<int, std::string> gates;
    if (random.percent(70)) {
        for (int address = 1; address <= count; ++address) {
            gates.emplace(address, std::to_string(address));
        }
        return gates;
    }
    // The loop counts the gates in the map and not the draws, because emplace leaves an address
    // already present as it is. A duplicate therefore costs another draw instead of a gate.
    while (static_cast<int>(gates.size()) < count) {
        const int address = static_cast<int>(random.between(1, kHighestAddress));
        gates.emplace(address, std::to_string(address));
    }
    return gates;
}

// Which gates are half-duplex and, without the address check, which answer
// with a fixed address.
void draw_gate_kinds(Random& random, Settings& s) {
    for (const auto& gate : s.gates) {
        if (random.percent(40)) {
            s.half_duplex.insert(gate.first);
        }
        // With the address check on, the && stops before percent(30), so nothing is drawn here and
        // no gate gets a fixed address.
        if (!s.check_reply_address && random.percent(30)) {
            // Half of these gates answer as 1, which is often a real gate's address too. The
            // address drawn may also be the gate's own.
            s.fixed_address[gate.first] =
                random.percent(50) ? 1 : static_cast<int>(random.between(1, kHighestAddress));
        }
    }
}

// Mostly not set (the response time-out); else none, shorter or longer.
std::optional<int> draw_late_reply_ms(Random& random, int response_timeout_ms) {
    if (random.percent(50)) {
        return std::nullopt;
    }
    // Zero is drawn in 15% of the half that is set, about 7.5% of all scenarios.
    if (random.percent(15)) {
        return 0;
    }
    // The response time-out is drawn from 100 to 600 ms, so it lies between 20 and 2000 and
    // neither range is empty. A caller with a time-out outside those bounds would turn one of them
    // around.
    return static_cast<int>(random.percent(30) ? random.between(20, response_timeout_ms)
                                               : random.between(response_timeout_ms, 2000));
}

// The statements draw from one sequence, so adding, removing or moving a draw changes the settings
// after it for a given seed.
Settings draw_settings(Random& random, Duration length) {
    Settings s;
    s.gates = draw_gates(random);
    for (const auto& gate : s.gates) {
        s.reply_delay[gate.first] = random.between(milliseconds(1), milliseconds(20));
    }
    s.response_timeout_ms = static_cast<int>(random.between(100, 600));
    s.check_reply_address = random.percent(65);
    // Reads the gates and check_reply_address, so both must be set by now. The late-reply draw
    // below needs the response time-out in the same way.
    draw_gate_kinds(random, s);
    s.late_reply_ms = draw_late_reply_ms(random, s.response_timeout_ms);
    s.max_resends = static_cast<int>(random.between(0, 3));
    s.max_refusals = random.pick(std::vector<int>{0, 1, 3, 10});
    s.refresh_s = random.percent(30) ? 0 : static_cast<int>(random.between(2, 60));
    s.frame_timeout_ms = random.percent(70) ? 20 : static_cast<int>(random.between(5, 40));
    s.local_echo = random.percent(20);
    // In the other 40% both failsafe fields keep the defaults of Settings.
    if (random.percent(60)) {
        s.failsafe_colour = random.pick(kColours);
        s.failsafe_after_s = static_cast<int>(random.between(1, 60));
    }
    s.gate_status_topic = random.percent(80);
    // Red stands twice in the list to weigh the pick towards it, as the repeated 1 does for
    // reply_pieces below.
    s.initial_colour =
        random.pick(std::vector<std::string>{"red", "red", "green", "yellow", "off"});
    s.broker_latency = random.between(std::chrono::microseconds(100), milliseconds(5));
    s.broker_keeps_retained = random.percent(50);
    s.reply_pieces = random.pick(std::vector<int>{1, 1, 1, 2, 7});
    s.wake_slack = random.percent(50)
                       ? Duration::zero()
                       : random.between(std::chrono::microseconds(1), milliseconds(1));
    if (random.percent(25)) {
        s.failsafe_after_silence_s = static_cast<int>(random.between(5, 120));
    }
    s.health_topic = random.percent(70);
    s.resume_colour = random.percent(30);
    s.length = length;
    return s;
}

// Draws the events of the schedule, each over by `window`.
class ScheduleDraw {
  public:
    // Keeps references to the generator and the settings, so both must outlive this object.
    ScheduleDraw(Random& random, const Settings& settings, Duration window)
        : random_(random), settings_(settings), window_(window) {}

    // Each step appends its events to events_, kind by kind, and the sort at the end puts them in
    // order of time. The counts drawn are upper bounds: an event that does not fit the window, or
    // a restart that overlaps another, is dropped and not drawn again.
    std::vector<Event> draw() {
        // A length too short for the settling time gives a window of zero or less, and the
        // schedule is then empty.
        if (window_ <= Duration::zero()) {
            return {};
        }
        // One draw sets the load for the whole schedule: up to 30 requests, 8 gate faults and 4
        // broker faults when busy, else up to 6, 2 and 1.
        const bool busy = random_.percent(70);
        repeat(random_.between(0, busy ? 30 : 6), [this] { request(); });
        repeat(random_.between(0, 2), [this] {
            flood(random_.between(10, 200), random_.between(milliseconds(1), milliseconds(300)));
        });
        if (random_.percent(5)) {
            // Orders each of its own, past the subscriptions that the record
            // of requests asks for to stay within its bound, quickly.
            flood(random_.between(600, 1400), random_.between(milliseconds(1), milliseconds(20)),
                  true);
        }
        repeat(random_.between(0, busy ? 8 : 2), [this] { gate_fault(); });
        repeat(random_.between(0, 2), [this] { unplug(); });
        repeat(random_.between(0, busy ? 4 : 1), [this] { broker_fault(); });
        repeat(random_.between(0, 2), [this] { restart(); });
        repeat(random_.between(0, 2), [this] { store_fault(); });
        // Stable, so that events at the same instant keep the order they were drawn in, a request
        // before a fault for instance.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const Event& a, const Event& b) { return a.at < b.at; });
        return events_;
    }

  private:
    template <class Draw>
    void repeat(std::int64_t times, Draw draw) {
        for (std::int64_t i = 0; i < times; ++i) {
            draw();
        }
    }

    // A start at which something of `length` is over by the window's end.
    bool start_for(Duration length, Duration& at) {
        // Without room, nothing is drawn and `at` stays as it was; the callers then drop their
        // event.
        if (length > window_) {
            return false;
        }
        // In a window of 100 s, something 90 s long starts between 0 and 10 s.
        at = random_.between(Duration::zero(), window_ - length);
        return true;
    }

    Payload order() {
        // A repeat keeps its old serial and is not added to orders_ again. The first order is
        // always a new one, as there is nothing to repeat yet.
        if (!orders_.empty() && random_.percent(15)) {
            return random_.pick(orders_);  // the same bytes again
        }
        Payload payload;
        // Half the time the status of the newest new order is kept, which gives an order with the
        // same status under another serial. That order need not be the last one sent, since the
        // events are sorted by time later.
        payload.status = !orders_.empty() && random_.percent(50) ? orders_.back().status
                                                                 : random_.pick(kStatuses);
        payload.serial = serial_++;
        orders_.push_back(payload);
        return payload;
    }

    // One payload in five is not a plain order. It uses up a serial but stays out of orders_, so
    // order() never repeats it.
    Payload payload() {
        if (random_.percent(80)) {
            return order();
        }
        Payload payload;
        payload.serial = serial_++;
        payload.kind = random_.pick(std::vector<Payload::Kind>{
            Payload::Kind::kWrongId, Payload::Kind::kWrongId, Payload::Kind::kStatusNotText,
            Payload::Kind::kMalformed, Payload::Kind::kEmpty, Payload::Kind::kTooDeep,
            Payload::Kind::kNoId, Payload::Kind::kNullId, Payload::Kind::kNumberId,
            Payload::Kind::kIdUnderOtherKey});
        payload.status = "red";
        return payload;
    }

    void request() {
        Event event;
        // A request takes no time, so it fits any window that draw() lets through.
        if (start_for(Duration::zero(), event.at)) {
            event.what = Request{payload(), random_.percent(50)};
            events_.push_back(event);
        }
    }

    // `unique`: each order of its own bytes, mostly plain.
    void flood(std::int64_t count, Duration gap, bool unique = false) {
        Flood flood;
        // The colours are picked independently, so a flood of three may hold the same one twice.
        const std::int64_t colours = random_.between(1, 3);
        for (std::int64_t i = 0; i < colours; ++i) {
            flood.statuses.push_back(random_.pick(kColours));
        }
        flood.count = static_cast<unsigned>(count);
        flood.gap = gap;
        flood.retained = random_.percent(unique ? 10 : 30);
        flood.first_serial = serial_;
        // Mostly one order for each colour of the flood, so that the
        // requests remembered do not all grow long.
        flood.serials =
            !unique && random_.percent(70) ? static_cast<unsigned>(colours) : flood.count;
        // The serials are used up even if the flood finds no room below, so later payloads never
        // share a serial with it.
        serial_ += flood.serials;
        Event event;
        // A flood lasts one gap less than it has orders: 10 orders 1 ms apart take 9 ms. The count
        // must be at least 1, or the unsigned subtraction would wrap.
        if (start_for(flood.gap * (flood.count - 1), event.at)) {
            event.what = flood;
            events_.push_back(event);
        }
    }

    int gate_address() {
        auto gate = settings_.gates.begin();
        // A map has no random access, so the iterator walks to the drawn position. Without gates
        // there would be no position to draw.
        std::advance(gate, static_cast<long>(random_.below(settings_.gates.size())));
        return gate->first;
    }

    int other_address(int address) {
        for (;;) {
            // With a single gate, gate_address() returns `address` each time, so only the draw
            // over the whole range can end the loop.
            const int other = random_.percent(50)
                                  ? gate_address()
                                  : static_cast<int>(random_.between(1, kHighestAddress));
            if (other != address) {
                return other;
            }
        }
    }

    // How far past the response time-out an answer's last byte may come for
    // the controller to take it within the late-reply window: t3.5, the
    // loop's slack and a little less than the window.
    Duration latest_past_timeout() const {
        // Zero or negative when the late-reply window is short, so callers must compare or clamp
        // the result before using it as a range.
        return settings_.late_reply_window() - kInterFrameGap - 2 * settings_.wake_slack -
               milliseconds(5);
    }

    GateFaultKind gate_fault_kind() {
        // Late answers stand twice in the list to come up more often.
        const GateFaultKind kind = random_.pick(std::vector<GateFaultKind>{
            GateFaultKind::kSilent, GateFaultKind::kRefusing, GateFaultKind::kLate,
            GateFaultKind::kLate, GateFaultKind::kMisaddressed, GateFaultKind::kCorrupting,
            GateFaultKind::kPowerCycled});
        // Gates known never to answer late are what a short window is for.
        if (kind == GateFaultKind::kLate && latest_past_timeout() < milliseconds(2)) {
            // Falls back to silence, as there is no room for an answer that is late and still
            // taken.
            return GateFaultKind::kSilent;
        }
        return kind;
    }

    void gate_fault() {
        GateFault fault;
        fault.address = gate_address();
        fault.kind = gate_fault_kind();
        fault.length = random_.between(milliseconds(100), seconds(90));
        // With a time-out of 300 ms and 120 ms of room past it, this is 301 to 420 ms. The room is
        // capped at 800 ms, and the outer max keeps the range from turning around when there is
        // less than 1 ms, or none. It is drawn for the other kinds too.
        fault.late_by =
            milliseconds(settings_.response_timeout_ms) +
            random_.between(milliseconds(1),
                            std::max(Duration(milliseconds(1)),
                                     std::min(latest_past_timeout(), Duration(milliseconds(800)))));
        fault.reply_address = other_address(fault.address);
        fault.corrupt_byte = static_cast<unsigned>(random_.below(kReplyBytes));
        // Starts at 1, because an xor with 0 would leave the byte as it was.
        fault.corrupt_mask = static_cast<unsigned char>(random_.between(1, 255));
        Event event;
        event.what = fault;
        // end_of is asked before `at` is drawn and its result serves as the event's length, so
        // `what` must be complete and `at` still zero here. The other faults and restarts do the
        // same.
        if (start_for(end_of(event), event.at)) {
            events_.push_back(event);
        }
    }

    void unplug() {
        Event event;
        event.what = Unplug{random_.between(milliseconds(10), seconds(60))};
        if (start_for(end_of(event), event.at)) {
            events_.push_back(event);
        }
    }

    void broker_fault() {
        BrokerFault fault;
        fault.kind = random_.pick(std::vector<BrokerFaultKind>{
            BrokerFaultKind::kLost, BrokerFaultKind::kBlackHole,
            BrokerFaultKind::kRefusesSubscription, BrokerFaultKind::kRefusesPublish,
            BrokerFaultKind::kKick, BrokerFaultKind::kMuteBeforeConnack, BrokerFaultKind::kNoSuback,
            BrokerFaultKind::kNoPuback});
        // A kick is over at once, so it keeps the default length.
        if (fault.kind != BrokerFaultKind::kKick) {
            fault.length = random_.between(seconds(1), seconds(120));
        }
        Event event;
        event.what = fault;
        if (start_for(end_of(event), event.at)) {
            events_.push_back(event);
        }
    }

    // Restarts do not overlap: a service that is down cannot be restarted.
    void restart() {
        Event event;
        event.what = Restart{random_.between(milliseconds(500), seconds(10)), random_.percent(50)};
        if (!start_for(end_of(event), event.at)) {
            return;
        }
        for (const Event& other : events_) {
            // Both comparisons include the ends, so restarts that only touch count as overlapping:
            // with one from 10 to 15 s, another that starts at 15 s is dropped.
            if (std::holds_alternative<Restart>(other.what) && event.at <= end_of(other) &&
                other.at <= end_of(event)) {
                return;
            }
        }
        events_.push_back(event);
    }

    void store_fault() {
        StoreFault fault;
        fault.kind = random_.pick(std::vector<StoreFaultKind>{
            StoreFaultKind::kNoSpace, StoreFaultKind::kReadOnly, StoreFaultKind::kSlowFsync});
        fault.length = random_.between(milliseconds(100), seconds(90));
        // Only a slow disk has a write time; the other kinds keep the default.
        if (fault.kind == StoreFaultKind::kSlowFsync) {
            fault.fsync_time = random_.between(milliseconds(2), seconds(2));
        }
        Event event;
        event.what = fault;
        if (start_for(end_of(event), event.at)) {
            events_.push_back(event);
        }
    }

    Random& random_;
    const Settings& settings_;
    const Duration window_;
    std::vector<Event> events_;
    // The new orders drawn so far, from which order() takes its repeats. Floods and faulty
    // payloads are not kept here.
    std::vector<Payload> orders_;
    // The next unused serial, shared by orders, faulty payloads and floods.
    unsigned serial_ = 0;
};

}  // namespace

Scenario draw_scenario(std::uint64_t seed, Duration length) {
    Scenario scenario;
    scenario.seed = seed;
    // With a generator for each purpose, a further draw in draw_settings does not shift the
    // sequence that the schedule is drawn from.
    Random settings_draws(derive_seed(seed, kSettingsDraws));
    scenario.settings = draw_settings(settings_draws, length);
    Random schedule_draws(derive_seed(seed, kScheduleDraws));
    // Leaves time after the last event for the system to settle, plus 10 s. With a length of 600 s
    // and a settling bound of 100 s, the events are over by 490 s. The bound depends on the
    // settings, so they are drawn first.
    scenario.window = length - settle_bound(scenario.settings) - seconds(10);
    scenario.events = ScheduleDraw(schedule_draws, scenario.settings, scenario.window).draw();
    return scenario;
}

}  // namespace simulation
