/*
 * Compares what the controller does in a simulated run with models of what it should do. The
 * simulation calls a method for each event, such as a frame, a reply, a message, a log line or a
 * save; the method updates the models, asks the rules for a breach and hands it to fail().
 * controller_started() sets the models up for each new controller, and after_pass() looks for
 * things that should have happened by then. colour_, the colour held to be commanded, changes in
 * command() alone, and most checks depend on it.
 */
#include "simulation/checker.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "simulation/documented.h"
#include "simulation/heap_meter.h"
#include "simulation/wire.h"
#include "support/gate_frames.h"
#include "tools/hex_dump.h"

namespace simulation {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// These texts are compared with the controller's log lines, as prefixes or whole, so they must
// follow its wording to the letter, trailing spaces included.
const std::string kChangeLine = "change traffic light status from: ";
const std::string kTakenLine = "retained control request already taken, ignored";
const std::string kRequestLine = "recv control request: ";
const std::string kFailsafeLine = "broker lost for ";
const std::string kSilenceLine = "no control request for ";
const std::vector<std::string> kRefusalLines = {"invalid id: ", "drop control request: "};
// The heap is measured from the end of the first simulated minute on.
constexpr Duration kWarmUp = seconds(60);
constexpr std::size_t kHeapGrowthLimit = std::size_t{512} * 1024;
// Replies kept for the report's relay code.
constexpr std::size_t kReadsKept = 8;

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The text after "KEY": up to the next comma or brace, quotes dropped.
std::string member_text(const std::string& json, const std::string& key) {
    // The quotes and the colon belong to the tag, so a longer key that merely contains `key` does
    // not match. From {"status":"red","relay_code":5} the key status gives red and relay_code
    // gives 5. It suits flat values that hold no comma or brace themselves.
    const std::string tag = "\"" + key + "\":";
    const std::size_t at = json.find(tag);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t from = at + tag.size();
    const std::size_t to = json.find_first_of(",}", from);
    std::string text = json.substr(from, to == std::string::npos ? to : to - from);
    if (text.size() >= 2 && text.front() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// The colour a state file keeps for resume_colour; "" for none.
std::string kept_colour_in(const std::string& state_text) {
    if (state_text.empty()) {
        return "";
    }
    // Text that is not JSON makes parse() throw. A missing "commanded" means that no colour is
    // kept, but one without a "colour" throws as well.
    const nlohmann::json state = nlohmann::json::parse(state_text);
    const auto commanded = state.find("commanded");
    return commanded == state.end() ? "" : commanded->at("colour").get<std::string>();
}

// The requests a state file remembers, in the file's order, which newest_of() takes to be newest
// first. Empty text gives an empty list; any other text must have the "accepted_requests" member,
// or at() throws.
std::deque<std::string> digests_in(const std::string& state_text) {
    std::deque<std::string> digests;
    if (state_text.empty()) {
        return digests;
    }
    const nlohmann::json state = nlohmann::json::parse(state_text);
    for (const auto& digest : state.at("accepted_requests")) {
        digests.push_back(digest.get<std::string>());
    }
    return digests;
}

// controller_stopped() uses the same "(none)" when no request was accepted, so that nothing kept
// and nothing accepted compare equal.
std::string newest_of(const std::deque<std::string>& digests) {
    return digests.empty() ? "(none)" : digests.front();
}

std::string outcome_text(OrderModel::Outcome outcome) {
    switch (outcome) {
        case OrderModel::Outcome::kObeyed:
            return "obeyed";
        case OrderModel::Outcome::kIgnored:
            return "ignored as taken before";
        case OrderModel::Outcome::kRefused:
            return "refused";
        case OrderModel::Outcome::kEither:
            return "obeyed or ignored";
        case OrderModel::Outcome::kHeldOver:
            return "held over to the end of the outage";
    }
    return "";
}

// The longest an answered exchange takes on the wire, reckoned with the slowest gate: configured
// delays of 5 ms and 20 ms count as 20 ms. With no delays configured, only the bytes and the gap
// count.
Duration exchange_time(const Settings& s) {
    Duration longest = Duration::zero();
    for (const auto& gate : s.reply_delay) {
        longest = std::max(longest, gate.second);
    }
    return wire_time(kCommandBytes) + longest + wire_time(kReplyBytes) + kInterFrameGap;
}

// The longest from a reply's last byte to the loop taking it: t3.5 and the
// loop's slack.
Duration taking_time(const Settings& s) {
    return kInterFrameGap + 2 * s.wake_slack + milliseconds(1);
}

}  // namespace

// Members are initialised in the order of their declaration, and save_allowance() reads settings_,
// so settings_ must be declared before save_. Most tolerances grow with wake_slack: at 3 ms, the
// failsafe may come 2 * 3 + 1 = 7 ms late.
Checker::Checker(const Scenario& scenario, Time start)
    : settings_(scenario.settings),
      start_(start),
      settled_by_(start + schedule_end(scenario.events) + settle_bound(scenario.settings)),
      failsafe_tolerance_(2 * scenario.settings.wake_slack + milliseconds(1)),
      outage_(seconds(scenario.settings.failsafe_after_s), start),
      wire_(milliseconds(scenario.settings.response_timeout_ms),
            scenario.settings.check_reply_address),
      sweep_(scenario.settings.gates),
      status_(
          scenario, start,
          exchange_time(scenario.settings) + 2 * scenario.settings.wake_slack + milliseconds(5)),
      views_(scenario.settings.wake_slack),
      acks_(taking_time(scenario.settings)),
      skips_(scenario.settings.max_resends, scenario.settings.max_refusals),
      backoff_(scenario.settings),
      health_(scenario.settings, 2 * scenario.settings.wake_slack + milliseconds(2)),
      reconnect_(scenario.settings.broker_latency),
      save_(save_allowance(), 2 * scenario.settings.wake_slack + milliseconds(10)) {
    for (const auto& gate : settings_.gates) {
        held_[gate.first] = 0;
        holds_since_[gate.first] = start;  // 0, no colour, as commanded before a controller
    }
}

// Only the first failure is kept, with its time counted from the start of the run. Later calls
// change nothing, so breaches that merely follow from the first cannot hide it.
void Checker::fail(Time now, const std::string& rule, const std::string& detail) {
    if (!failure_) {
        failure_ = Failure{rule, detail, now - start_};
    }
}

void Checker::note(Time now, const std::string& what) const {
    if (tracing_) {
        std::fprintf(stderr, "%s  %s\n", seconds_text(now - start_).c_str(), what.c_str());
    }
}

// Sets up the models for a controller that knows nothing but `state_text`. What the gates hold and
// what the broker retains lie outside the controller, so held_ and broker_copy_ live on through a
// restart.
void Checker::controller_started(Time now, const std::string& state_text) {
    note(now, "controller starts");
    orders_.restore(digests_in(state_text));
    save_.controller_started(now, digests_in(state_text));
    outage_ = OutageModel(seconds(settings_.failsafe_after_s), now);
    failsafe_replaced_.reset();
    held_over_.reset();
    request_accepted(now);  // the silence is counted from the start
    counted_ = HealthRule::Facts{};
    store_failing_ = false;
    connections_ = 0;
    health_.controller_started();
    wire_.controller_started();
    link_open_ = false;
    broker_up_ = false;
    reconnect_.controller_started();
    stopping_ = false;
    delivery_.reset();
    first_frame_due_ = false;
    reads_.clear();
    last_report_.reset();
    status_.controller_started();
    views_.controller_started();
    acks_.controller_started(now);
    skips_.reset();
    backoff_.controller_started(now);
    reports_.controller_started(now);
    // Frame numbers run on from one controller to the next. If the last was 41, this becomes 42,
    // and a reply that answers frame 41 is known to belong to the controller before.
    first_frame_ = last_number_ + 1;
    // With resume_colour, what the disk keeps; else, or with nothing kept,
    // the initial colour.
    const std::string kept = settings_.resume_colour ? kept_colour_in(state_text) : "";
    // Cleared before command() adds the starting colour, so that saved() accepts a file that keeps
    // this colour.
    commanded_since_start_.clear();
    command(now, OrderModel::colour(kept.empty() ? settings_.initial_colour : kept));
    // command() begins a sweep only when the colour changes, but a new controller sweeps even if
    // the colour is the one its predecessor had.
    sweep_began(now);
}

// From here on after_pass() no longer looks for overdue health messages, and health_facts() gives
// the controller as stopping.
void Checker::controller_stopping() {
    stopping_ = true;
    save_.stopping();
}

// Holds the file left on disk against the last accepted request. A failed last save excuses
// missing requests, but not a list that is too long.
void Checker::controller_stopped(Time now, const std::string& state_text) {
    const std::deque<std::string> kept = digests_in(state_text);
    if (newest_of(kept) != (orders_.last().empty() ? "(none)" : orders_.last()) &&
        !save_.last_try_failed()) {
        fail(now, "state file",
             "after an orderly end its newest request is " + newest_of(kept) +
                 ", the last accepted " + orders_.last());
    }
    if (kept.size() > kRememberedRequests) {
        fail(now, "state file", "it holds " + std::to_string(kept.size()) + " requests");
    }
    // The broker may send its copy again: unless it is the last, it must be
    // known as taken (once the disk takes it).
    if (broker_copy_ && !save_.last_try_failed() &&
        orders_.accepted_before(broker_copy_->first, broker_copy_->second) &&
        std::find(kept.begin(), kept.end(), broker_copy_->first) == kept.end()) {
        fail(now, "state file",
             "after an orderly end it has forgotten the request the broker holds retained, " +
                 broker_copy_->first);
    }
}

void Checker::command(Time now, int colour) {
    // Recorded even when the colour stays the same, because saved() asks whether a kept colour was
    // commanded since the start.
    commanded_since_start_.insert(colour);
    if (colour == colour_) {
        return;
    }
    colour_ = colour;
    acks_.commanded(now, colour);
    // A gate that already has the new colour counts as holding it from now; the others have no
    // such time until gate_holds() reports the colour. With gate 1 at 2 and gate 2 at 1,
    // commanding 2 gives gate 1 the time `now` and leaves gate 2 empty.
    for (auto& gate : holds_since_) {
        gate.second = held_[gate.first] == static_cast<unsigned>(colour) ? std::optional<Time>(now)
                                                                         : std::nullopt;
    }
    sweep_began(now);
}

// The way in for a colour commanded while the controller runs, by a request, a failsafe or an
// order held over. The back-off starts again even if the colour is the same. The comparison must
// come before command(), which overwrites colour_.
void Checker::again(Time now, int colour) {
    backoff_.restarted();
    if (colour == colour_) {
        sweep_.same_colour_again(now, wire_.under_way(now));
        // A reply read before and taken after may acknowledge the first gate.
        if (last_own_status_ && last_own_status_->first + taking_time(settings_) >= now &&
            last_own_status_->second.value == static_cast<unsigned>(colour)) {
            sweep_.late_status_reply(last_own_status_->second.sender);
        }
    }
    command(now, colour);
}

void Checker::sweep_began(Time now) {
    last_sweep_ = now;
    sweep_.began(now);
}

// A newly opened bus gets its sweep even though the colour is unchanged, so sweep_began() is
// called directly and not through command().
void Checker::link_opened(Time now) {
    wire_.reset();
    link_open_ = true;
    status_.bus_opened();
    backoff_.bus_opened(now);
    sweep_began(now);
}

void Checker::link_lost(Time now) {
    link_open_ = false;
    sweep_.stopped();
    // With the bus gone, the frame that the save was to follow cannot come, so save_ is told of it
    // as if it had gone out now.
    if (first_frame_due_) {
        save_.first_frame(now);
    }
    first_frame_due_ = false;
}

// A frame with number 0 did not reach the wire. Its form, gate, colour and place in the sweep are
// still checked, but the skip, back-off and exchange rules, which judge the wire, do not see it.
void Checker::frame_written(Time now, const unsigned char* data, std::size_t size,
                            std::uint64_t number) {
    const tools::Bytes frame(data, data + size);
    note(now, number != 0 ? "frame " + std::to_string(number) + " " + hex_text(data, size)
                          : "frame (not on the wire) " + hex_text(data, size));
    // The size is tested first, so data[0] and data[5] are read only from a frame of full length.
    // Building the command anew from those two bytes and comparing the whole checks all the other
    // bytes too.
    if (size != kCommandBytes || frame != testsupport::command(data[0], data[5])) {
        fail(now, "frame", "not a command frame: " + hex_text(data, size));
        return;
    }
    const int address = data[0];
    const int value = data[5];
    if (settings_.gates.count(address) == 0) {
        fail(now, "frame", "a frame for gate " + std::to_string(address) + ", not in the map");
    }
    if (value != colour_) {
        fail(now, "frame",
             "a frame commands " + OrderModel::colour_text(value) + " to gate " +
                 std::to_string(address) + " while " + OrderModel::colour_text(colour_) +
                 " is commanded");
    }
    if (first_frame_due_) {
        save_.first_frame(now);
    }
    first_frame_due_ = false;
    if (const auto breach = sweep_.frame(address)) {
        fail(now, "sweep", *breach);
    }
    if (number == 0) {
        return;
    }
    last_number_ = number;
    skips_.frame(address, value);
    if (const auto breach = backoff_.frame(now, address)) {
        fail(now, "back-off", *breach);
    }
    if (const auto breach = wire_.frame(now, number, address, static_cast<unsigned>(value))) {
        fail(now, "exchange", *breach);
    }
}

// Passes a reply to the rules as it passes on the wire; whether the controller takes it is told
// later by good_reply_settled(). The sender and the address the reply carries can differ, and most
// rules go by the sender.
void Checker::good_reply_on_wire(Time now, const WireReply& reply) {
    const int gate = reply.sender;
    note(now, "reply from gate " + std::to_string(gate) + " carrying " +
                  std::to_string(reply.address) + " on the wire, answering frame " +
                  std::to_string(reply.answers));
    // Asked before wire_.good_reply() below is given the reply, so it concerns the exchange as it
    // stood when the reply came.
    const bool of_exchange = wire_.answers_exchange(now, reply);
    // A reply to a frame of the controller before (findings.h) counts when
    // it is taken for an exchange's answer.
    if (reply.status && wire_.own(reply) && (reply.answers >= first_frame_ || of_exchange)) {
        status_.answered(gate);
    }
    if (reply.status) {
        acks_.status_reply(now, gate, reply.value);
        // If gate 3 answers with address 5 while addresses are checked, the reply is credited to
        // both 3 and 5.
        if (settings_.check_reply_address && reply.address != gate) {
            // The controller cannot tell it from the gate it names.
            acks_.status_reply(now, reply.address, reply.value);
        }
        if (wire_.own(reply)) {
            // Kept for again() and late_acknowledgement(), which must know whether a reply read
            // just before a command may be taken just after it.
            last_own_status_ = {now, reply};
            if (reply.value == static_cast<unsigned>(colour_)) {
                sweep_.late_status_reply(gate);
            }
        }
        if (of_exchange) {
            sweep_.status_reply(gate);
        }
    } else if (of_exchange) {
        views_.refusal_on_wire(gate);
    }
    // Remembered until good_reply_settled(), which marks the gate as acknowledged only for a
    // status reply that answered the exchange.
    awaited_reply_[gate] = reply.status && of_exchange;
    // The reply may be taken for the answer to another frame than its own. It is then recorded
    // under that colour as well, so that an acknowledgement resting on it is not reported as a
    // breach.
    const std::optional<unsigned> taken_for = wire_.good_reply(now, reply);
    if (reply.status && taken_for) {
        acks_.status_reply(now, gate, *taken_for);  // findings.h
    }
}

// Follows good_reply_on_wire() for the same gate, since it reads the awaited_reply_ entry set
// there. A reply not taken counts as spoilt, just as a collision does.
void Checker::good_reply_settled(Time now, const WireReply& reply, bool taken) {
    const int gate = reply.sender;
    if (reply.status) {
        sweep_.status_reply_settled(gate, taken);
    }
    views_.reply_settled(now, gate, taken);
    if (!taken) {
        status_.spoilt(now, gate);
    } else if (awaited_reply_[gate]) {
        status_.acknowledged(gate);
    }
}

void Checker::unheard(Time now, int address) {
    note(now, "gate " + std::to_string(address) + " busy answering, the frame unheard");
    status_.spoilt(now, address);
}

void Checker::reply_read(Time now, unsigned short code) {
    note(now, "reply read, status " + std::to_string(code));
    // A short history is enough for relay_codes(), so the oldest read is dropped once there are
    // more than kReadsKept.
    reads_.push_back(Read{now, code});
    if (reads_.size() > kReadsKept) {
        reads_.pop_front();
    }
}

void Checker::gate_holds(Time now, int address, unsigned value) {
    held_[address] = value;
    std::optional<Time>& since = holds_since_[address];
    if (value != static_cast<unsigned>(colour_)) {
        // `since` marks the start of an unbroken hold. Another value clears it, while the same
        // colour reported again leaves the first time in place: reports at 10 s and 20 s keep 10
        // s.
        since.reset();
    } else if (!since) {
        since = now;
    }
}

// Without power the gate shows no colour, which the model writes as value 0.
void Checker::gate_powered_off(Time now, int address) {
    powered_off_at_[address] = now;
    gate_holds(now, address, 0);
}

void Checker::collision(Time now, int address) {
    note(now, "collision, gate " + std::to_string(address));
    status_.spoilt(now, address);
}

// Judges a message before the controller handles it and keeps the verdict in delivery_. line()
// then collects what the controller writes, and delivered() compares the two. `from` and `to` both
// start as the present colour; obeyed() sets `to` if the order is carried out.
void Checker::delivering(Time now, const Payload& payload, bool retained,
                         std::uint64_t publication) {
    const tools::Bytes bytes = payload.bytes();
    const std::string digest = OrderModel::digest(bytes);
    Delivery delivery{orders_.judge(digest, payload, retained, publication),
                      colour_,
                      colour_,
                      OrderModel::colour(payload.status),
                      (retained ? "retained " : "plain ") + std::string(bytes.begin(), bytes.end()),
                      {},
                      digest,
                      publication};
    // A retained copy of the very order that the failsafe replaced must not undo the failsafe
    // while the outage lasts. It is put aside, and presence() takes it when the outage ends. A
    // plain message, or a different order, is obeyed at once.
    if (delivery.outcome == OrderModel::Outcome::kObeyed && retained &&
        failsafe_replaced_ == digest && orders_.last() == digest) {
        delivery.outcome = OrderModel::Outcome::kHeldOver;
        held_over_ = HeldOver{digest, publication, delivery.requested};
    }
    // The models move on now, so that what the controller does in answer to the message is checked
    // against the new colour.
    if (delivery.outcome == OrderModel::Outcome::kObeyed) {
        obeyed(now, delivery);
    }
    counted_.ignored += delivery.outcome == OrderModel::Outcome::kIgnored ? 1 : 0;
    counted_.dropped += delivery.outcome == OrderModel::Outcome::kRefused ? 1 : 0;
    note(now, "delivered " + delivery.message + ": " + outcome_text(delivery.outcome));
    delivery_ = delivery;
}

// Carries out an accepted order in the models. Both comparisons at the top need the old state:
// again() changes colour_, and accepted() changes the last order.
void Checker::obeyed(Time now, Delivery& delivery) {
    delivery.outcome = OrderModel::Outcome::kObeyed;
    delivery.to = delivery.requested;
    const bool sweep_waits = delivery.to != colour_ && link_open_;
    const bool changed = orders_.last() != delivery.digest;
    orders_.accepted(delivery.digest, delivery.publication);
    // The same order accepted again adds no new digest, so no further save is expected for it.
    if (changed) {
        save_.accepted(now, Digests{delivery.digest}, sweep_waits);
    }
    ++counted_.accepted;
    request_accepted(now);
    // A newer accepted order ends the failsafe's hold on the old one, and drops an order waiting
    // for the end of the outage.
    failsafe_replaced_.reset();
    held_over_.reset();
    // If a first frame is already due from an earlier order, its time stays, so a second order
    // does not push it back.
    if (!first_frame_due_ && sweep_waits) {
        first_frame_due_ = true;
        first_frame_due_at_ = now;
    }
    again(now, delivery.to);
}

// Settles a verdict left open between obeyed and ignored by the line the controller writes. Needs
// a delivery in progress. If neither line comes, the outcome stays open and check_delivery_lines()
// reports it.
void Checker::resolve(Time now, const std::string& line) {
    if (line == kTakenLine) {
        delivery_->outcome = OrderModel::Outcome::kIgnored;
        ++counted_.ignored;
    } else if (starts_with(line, kRequestLine)) {
        obeyed(now, *delivery_);
    }
}

// Remembers the order the broker would send again to a new connection; controller_stopped() checks
// that the state file still knows it.
void Checker::broker_retains(const std::optional<std::pair<Payload, std::uint64_t>>& order) {
    if (order) {
        broker_copy_ = std::make_pair(OrderModel::digest(order->first.bytes()), order->second);
    } else {
        broker_copy_.reset();
    }
}

void Checker::delivered(Time now) {
    if (delivery_) {
        check_delivery_lines(now, *delivery_);
        delivery_.reset();
    }
}

// Counts the change, taken and refusal lines written during one delivery and holds the counts
// against the outcome. All the lines are gathered too, so that a failure can show them.
void Checker::check_delivery_lines(Time now, const Delivery& delivery) {
    std::size_t changes = 0;
    std::size_t taken = 0;
    std::size_t refusals = 0;
    std::string change;
    std::string lines;
    for (const std::string& line : delivery.lines) {
        lines += "\n      " + line;
        if (starts_with(line, kChangeLine)) {
            ++changes;
            change = line;
        }
        taken += line == kTakenLine ? 1 : 0;
        for (const std::string& refusal : kRefusalLines) {
            refusals += starts_with(line, refusal) ? 1 : 0;
        }
    }
    bool kept = false;
    switch (delivery.outcome) {
        case OrderModel::Outcome::kObeyed:
            // An obeyed order needs exactly one change line, even if it asks for the colour
            // already commanded; `from` and `to` are then equal.
            kept = changes == 1 && taken == 0 &&
                   change == kChangeLine + OrderModel::colour_text(delivery.from) + " to " +
                                 OrderModel::colour_text(delivery.to);
            break;
        case OrderModel::Outcome::kIgnored:
            kept = changes == 0 && taken == 1;
            break;
        case OrderModel::Outcome::kRefused:
            // One refusal line is enough, and more are allowed, but the order must neither change
            // the colour nor be called taken.
            kept = changes == 0 && taken == 0 && refusals > 0;
            break;
        case OrderModel::Outcome::kEither:  // no line told which way it went
            kept = false;
            break;
        case OrderModel::Outcome::kHeldOver:
            // An order held over must pass without a word, so a line of any kind breaks the rule.
            kept = delivery.lines.empty();
            break;
    }
    if (!kept) {
        fail(now, "request",
             "the " + delivery.message + " must be " + outcome_text(delivery.outcome) +
                 "; the controller wrote:" + (lines.empty() ? " nothing" : lines));
    }
}

// The relay codes a report at `now` may carry: the status word of the last
// reply the controller took, one read t3.5 (and the loop's slack) before, or
// one read since, which it may have taken already; 0 before any.
std::set<unsigned> Checker::relay_codes(Time now) const {
    const Duration taking = taking_time(settings_);
    std::set<unsigned> codes = {0};
    for (const Read& read : reads_) {
        // Reads are kept in order of time, so each one old enough replaces the set and each newer
        // one adds to it. With 10 ms for taking and `now` at 100 ms, code 1 read at 50 ms, code 2
        // at 85 ms and code 3 at 95 ms leave {2, 3}.
        if (read.at <= now - taking) {
            codes = {read.code};
        } else if (read.at < now) {
            codes.insert(read.code);
        }
    }
    return codes;
}

void Checker::report(Time now, const std::string& payload) {
    const std::string status = member_text(payload, "status");
    if (status != OrderModel::colour_text(colour_)) {
        fail(now, "report",
             "the report says " + status + " while " + OrderModel::colour_text(colour_) +
                 " is commanded: " + payload);
    }
    if (const auto breach = reports_.report(now)) {
        fail(now, "report pace", *breach);
    }
    const std::string relay = member_text(payload, "relay_code");
    // A report with no relay code counts as 0; text that is not a number makes stoul throw. The
    // permitted codes are worked out now and stored with it, because reads_ moves on.
    last_report_ = Report{payload, static_cast<unsigned>(std::stoul(relay.empty() ? "0" : relay)),
                          relay_codes(now)};
    check_memory(now);
}

// Hands one log line to each model that reads such lines. An open delivery is resolved first, so
// an order just found to be obeyed has changed the colour before the later checks use it.
void Checker::line(Time now, const std::string& text) {
    note(now, "line: " + text);
    if (delivery_) {
        if (delivery_->outcome == OrderModel::Outcome::kEither) {
            resolve(now, text);
        }
        delivery_->lines.push_back(text);
    }
    if (starts_with(text, kFailsafeLine)) {
        failsafe_line(now, text);
    }
    if (starts_with(text, kSilenceLine)) {
        silence_line(now, text);
    }
    status_.line(text);
    if (const auto breach = save_.line(text)) {
        fail(now, "state file", *breach);
    }
    if (const std::optional<GateLine> said = gate_line(text)) {
        gate_line_said(now, *said);
    }
}

void Checker::gate_line_said(Time now, const GateLine& said) {
    if (const auto breach = status_.said(now, said)) {
        fail(now, "status", *breach);
    }
    // Once the gate answers, its back-off is dropped. Any other kind is handled below as a skip.
    if (said.kind == GateLine::Kind::kAnswersAgain) {
        backoff_.answers(said.address);
        return;
    }
    views_.skipped(now, said.address);
    acks_.skipped(now, said.address);
    backoff_.skipped(now, said.address);
    if (const auto breach = skips_.skipped(said, colour_)) {
        fail(now, "skip", *breach);
    }
}

void Checker::status_line(Time now, const std::string& text, bool broker_connected) {
    if (const auto breach = status_.status(text, broker_connected)) {
        fail(now, "status", *breach);
    }
}

void Checker::link_event(Time now, const LinkEvent& event) {
    // An attempt is not yet a connection, so it leaves link_ alone and only the pace of the
    // attempts is judged.
    if (event.kind == LinkEvent::Kind::kConnectArrived) {
        note(now, "a connection attempt reaches the broker");
        if (const auto breach = reconnect_.attempt(now)) {
            fail(now, "reconnection", *breach);
        }
        return;
    }
    // Must come before apply(): link_ending() needs the link as it was while still open.
    if (event.closes()) {
        link_ending(now, event);
    }
    const bool was_up = link_.up();
    link_.apply(now, event);
    // Several events can leave the connection state as it was, and only a real change is passed
    // on.
    if (link_.up() != was_up) {
        broker_link(now, link_.up());
    }
}

void Checker::link_ending(Time now, const LinkEvent& event) {
    // A link that is not open has no end to judge, so a further closing event changes nothing
    // here.
    if (!link_.open()) {
        return;
    }
    if (event.kind == LinkEvent::Kind::kShutByClient) {
        if (const auto breach = patience_.shut(now, link_)) {
            fail(now, "patience", *breach);
        }
    }
    // The reconnection rule is also told whether the broker had accepted the connection by the
    // time it ended. This applies whichever side closed it, whereas patience above is judged only
    // for the client.
    reconnect_.link_ended(now, link_.accepted_at_end(now, event.kind));
}

void Checker::broker_link(Time now, bool up) {
    note(now, up ? "broker connection up" : "broker connection down");
    broker_up_ = up;
    connections_ += up ? 1 : 0;
    health_.connection(now, up);
    if (up) {
        views_.broker_up(now);
    } else {
        views_.broker_down();
    }
}

void Checker::retained_published(Time now, const std::string& topic, const tools::Bytes& payload) {
    const std::string text(payload.begin(), payload.end());
    if (tracing_) {
        note(now, "published on " + topic + ": " + text);
    }
    // Any topic other than the health topic is read as a gate's status topic.
    if (topic != kHealthTopic) {
        gate_status_published(now, topic, text);
        return;
    }
    if (!settings_.health_topic) {
        fail(now, "health", "a health message with no health topic set");
    } else if (const auto breach = health_.published(now, text, health_facts(), status_)) {
        fail(now, "health", *breach);
    }
}

HealthRule::Facts Checker::health_facts() const {
    HealthRule::Facts facts = counted_;
    facts.commanded = OrderModel::colour_text(colour_);
    facts.bus_open = link_open_;
    // The first connection is not a reconnection: three connections make two. The test for zero
    // keeps the count from going below it.
    facts.reconnections = connections_ > 0 ? connections_ - 1 : 0;
    facts.stopping = stopping_;
    facts.state_saved = !store_failing_;
    return facts;
}

void Checker::gate_status_published(Time now, const std::string& topic, const std::string& text) {
    // The address is the part after the last slash, so a topic ending in /12 gives 12. With no
    // slash, npos + 1 wraps to 0 and the whole topic is read. stoi throws if no number is there.
    const int address = std::stoi(topic.substr(topic.rfind('/') + 1));
    if (const auto breach = views_.published(now, address, text)) {
        fail(now, "views", *breach);
    }
    if (const auto breach = acks_.published(address, text)) {
        fail(now, "acknowledged", *breach);
    }
}

// Checks that the failsafe was due and worded as set, then moves the models to its colour. A wrong
// text or time is reported but still counts as fired, since the controller has said that it
// commands the colour.
void Checker::failsafe_line(Time now, const std::string& text) {
    const std::string& colour = settings_.failsafe_colour;
    if (colour.empty()) {
        fail(now, "failsafe", "\"" + text + "\" with no failsafe colour set");
        return;
    }
    const std::string expected = kFailsafeLine + std::to_string(settings_.failsafe_after_s) +
                                 " s, commanding failsafe " + colour;
    if (text != expected) {
        fail(now, "failsafe", "\"" + text + "\" instead of \"" + expected + "\"");
    }
    const std::optional<Time> due = outage_.failsafe_due();
    if (!due) {
        // In time means from the due moment up to the tolerance after it; a moment too early is a
        // breach as well.
        fail(now, "failsafe", "the failsafe fired while no outage had lasted its time");
    } else if (now < *due || now > *due + failsafe_tolerance_) {
        fail(now, "failsafe",
             "the failsafe fired " + seconds_text(now - start_) + " after the start, due at " +
                 seconds_text(*due - start_));
    }
    outage_.fired(now);
    ++counted_.failsafes;
    // Remembers which order was pushed aside, so delivering() can recognise the broker's copy of
    // it during the outage.
    failsafe_replaced_ = orders_.last();
    again(now, OrderModel::colour(colour));
}

// Starts the count of silence again and lets its failsafe fire once more. A controller's start
// counts in the same way as an accepted request.
void Checker::request_accepted(Time now) {
    silence_since_ = now;
    silence_fired_ = false;
}

void Checker::silence_line(Time now, const std::string& text) {
    const int silence = settings_.failsafe_after_silence_s;
    const std::string& colour = settings_.failsafe_colour;
    const std::string expected = kSilenceLine + std::to_string(silence) + " s" +
                                 (colour.empty() ? "" : ", commanding failsafe " + colour);
    // A setting of 0 turns this failsafe off, so no such line may appear at all.
    if (silence == 0 || text != expected) {
        fail(now, "silence",
             "\"" + text + "\" instead of " +
                 (silence == 0 ? "no such line" : "\"" + expected + "\""));
        return;
    }
    const Time due = silence_since_ + seconds(silence);
    // Silence since 10 s with a limit of 60 s is due at 70 s, plus the tolerance. The line may
    // come once in each silence, until request_accepted() begins a new one.
    if (silence_fired_ || now < due || now > due + failsafe_tolerance_) {
        fail(
            now, "silence",
            "the silence's failsafe came " + seconds_text(now - start_) + " after the start, " +
                (silence_fired_ ? "again in one silence" : "due at " + seconds_text(due - start_)));
    }
    silence_fired_ = true;
    // With no failsafe colour the line is just a notice: nothing is commanded and no failsafe is
    // counted.
    if (!colour.empty()) {
        ++counted_.failsafes;
        again(now, OrderModel::colour(colour));
    }
}

void Checker::store_fault(Time now, StoreFaultKind kind, bool begins) {
    note(now, std::string("state file's disk ") + (begins ? "fails: " : "mended: ") +
                  std::to_string(static_cast<int>(kind)));
    save_.store_fault(now, begins);
}

void Checker::save_began(Time now, const std::string& text) {
    note(now, "state file write begins");
    if (const auto breach =
            save_.began(now, digests_in(text), first_frame_due_ && !late_acknowledgement())) {
        fail(now, "state file", *breach);
    }
}

void Checker::saved(Time now, const std::string& text) {
    note(now, "state file written");
    // One good write ends the failing state that save_failed() began and that the health facts
    // show.
    store_failing_ = false;
    const std::deque<std::string> written = digests_in(text);
    if (written.size() > kRememberedRequests) {
        fail(now, "state file", "written with " + std::to_string(written.size()) + " requests");
    }
    const std::string kept = kept_colour_in(text);
    // With resume_colour set, the colour kept must have been commanded since the start. A text
    // that maps to 0 passes only as "unknown", so that another text mapping to 0 is not accepted
    // merely because 0 was commanded. Without the setting, no colour may be kept.
    if (settings_.resume_colour ? commanded_since_start_.count(OrderModel::colour(kept)) == 0 ||
                                      (kept != "unknown" && OrderModel::colour(kept) == 0)
                                : !kept.empty()) {
        fail(now, "state file",
             "written with the colour \"" + kept + "\" kept" +
                 (settings_.resume_colour ? ", never commanded since the start"
                                          : " and resume_colour not set"));
    }
    if (const auto breach = save_.saved(now, written)) {
        fail(now, "state file", *breach);
    }
}

void Checker::save_failed(Time now, const std::string& reason) {
    note(now, "state file write fails: " + reason);
    // Health messages must say that the state is not saved from now until a write succeeds.
    store_failing_ = true;
    if (const auto breach = save_.failed(now, reason)) {
        fail(now, "state file", *breach);
    }
}

void Checker::store_waited(Time now) {
    if (const auto breach = save_.waited()) {
        fail(now, "state file", *breach);
    }
}

// A late reply to a frame of the colour commanded, taken after the colour
// was, may acknowledge the sweep's front command before any frame of the
// sweep goes out.
bool Checker::late_acknowledgement() const {
    return last_own_status_ && last_own_status_->second.value == static_cast<unsigned>(colour_) &&
           last_own_status_->first + taking_time(settings_) >= first_frame_due_at_;
}

Duration Checker::save_allowance() const {
    // The sweep's first frame may wait for the exchange under way, then for
    // the late-reply window its time-out opened.
    const Duration exchange =
        milliseconds(settings_.response_timeout_ms) + exchange_time(settings_);
    return kSaveAfterFirstFrame + 2 * exchange + settings_.late_reply_window() +
           2 * settings_.wake_slack + milliseconds(10);
}

void Checker::presence(Time now, bool present) {
    note(now, present ? "pass, present" : "pass, not present");
    if (const auto breach = patience_.presence(now, present, link_)) {
        fail(now, "presence", *breach);
    }
    // outage_.presence() stands first in the condition so that it hears of each pass, even when no
    // failsafe has replaced an order.
    if (!outage_.presence(now, present) || !failsafe_replaced_) {
        return;
    }
    failsafe_replaced_.reset();
    if (held_over_) {
        // Its outage over, the standing order held over is taken now.
        note(now, "the outage is over: the order held over is taken");
        // The order is counted as accepted here, not when it was delivered. No new save is
        // announced, because its digest was already the last accepted when it was put aside.
        orders_.accepted(held_over_->digest, held_over_->publication);
        ++counted_.accepted;
        request_accepted(now);
        again(now, held_over_->colour);
        held_over_.reset();
    }
}

// Looks for what has failed to happen, which the event methods cannot see because no event comes.
// It is to run after each pass of the loop, and each rule decides from `now` whether something is
// overdue.
void Checker::after_pass(Time now) {
    // Uses the same tolerance as silence_line(), so a line at the last permitted moment is neither
    // late there nor missing here.
    if (settings_.failsafe_after_silence_s != 0 && !silence_fired_ &&
        now > silence_since_ + seconds(settings_.failsafe_after_silence_s) + failsafe_tolerance_) {
        fail(now, "silence",
             "no request accepted since " + seconds_text(silence_since_ - start_) +
                 " and the silence's failsafe has not come");
    }
    if (!settings_.failsafe_colour.empty()) {
        const std::optional<Time> due = outage_.failsafe_due();
        if (due && now > *due + failsafe_tolerance_) {
            fail(now, "failsafe",
                 "the failsafe was due " + seconds_text(*due - start_) +
                     " after the start and has not fired");
        }
    }
    // Gate views are expected only when a topic for them is set.
    if (settings_.gate_status_topic) {
        if (const auto breach = views_.overdue(now)) {
            fail(now, "views", *breach);
        }
    }
    if (const auto breach = reports_.overdue(now, broker_up_)) {
        fail(now, "report pace", *breach);
    }
    // A controller that is stopping owes no more regular health messages.
    if (settings_.health_topic && !stopping_) {
        if (const auto breach = health_.overdue(now)) {
            fail(now, "health", *breach);
        }
    }
    if (const auto breach = backoff_.overdue(now, link_open_)) {
        fail(now, "back-off", *breach);
    }
    if (const auto breach = patience_.overdue(now, link_)) {
        fail(now, "patience", *breach);
    }
    if (const auto breach = reconnect_.overdue(now)) {
        fail(now, "reconnection", *breach);
    }
    if (const auto breach = save_.after_pass(now)) {
        fail(now, "state file", *breach);
    }
}

// Called with each report. The first call after the warm-up sets the baseline, and later ones
// compare with it: from 2000000 bytes, growth is a failure above 2524288. The baseline stays
// through controller restarts, so growth adds up over the whole run.
void Checker::check_memory(Time now) {
    if (now - start_ < kWarmUp) {
        return;
    }
    const std::size_t in_use = heap_in_use();
    if (!heap_baseline_) {
        heap_baseline_ = in_use;
    } else if (in_use > *heap_baseline_ + kHeapGrowthLimit) {
        fail(now, "memory",
             "the heap holds " + std::to_string(in_use) + " bytes, " +
                 std::to_string(in_use - *heap_baseline_) + " more than after the first minute");
    }
}

}  // namespace simulation
