/*
 * Drives gate commands over the bus one exchange at a time. An event updates the state, closes the
 * exchange if it is over, and then usually goes on to start_next or a direct resend, which records
 * the new exchange and returns its frame for the caller to write. start_next does nothing while
 * exchange_ is set, so the handlers reset it first. A sweep works through pending_ from the front;
 * gates that fail enter skipped_ and are retried once pending_ is empty. Changes to views_ go
 * through update_view, which collects the ids for take_changed.
 */
#include "gate/command_queue.h"

#include <algorithm>
#include <cassert>

namespace gate {

namespace {

void append(Actions& to, const Actions& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

CommandQueue::CommandQueue(const ExchangeLimits& limits) : limits_(limits) {}

// Comparing with a copy means that writing the same value again does not mark the gate. An id
// without a view gets a default one here, so callers that must not create views check first.
template <class Change>
void CommandQueue::update_view(int id, Change change) {
    GateView& view = views_[id];
    const GateView before = view;
    change(view);
    if (!(view == before)) {
        changed_.insert(id);
    }
}

std::map<int, GateView> CommandQueue::take_changed() {
    std::map<int, GateView> changed;
    for (const int id : changed_) {
        changed.emplace(id, views_[id]);
    }
    changed_.clear();
    return changed;
}

// The exchange stays open: a good reply may still end it, otherwise it runs into its time-out.
void CommandQueue::bad_checksum() {
    if (exchange_) {
        update_view(exchange_->command.id, [](GateView& v) { ++v.crc_errors; });
    }
}

const GateCommand& CommandQueue::sweep_front() const {
    // A frame of the sweep is on the wire (or has just had its answer) only
    // for the front command: a new sweep turns that frame stale.
    assert(!pending_.empty());
    assert(!exchange_ || exchange_->purpose != Purpose::kSweep ||
           exchange_->command == pending_.front());
    return pending_.front();
}

std::optional<int> CommandQueue::in_flight() const {
    if (!exchange_) {
        return std::nullopt;
    }
    return exchange_->command.id;
}

Actions CommandQueue::replace(const std::map<int, std::string>& gates, Colour state,
                              Clock::time_point now) {
    // Once the sweep has finished, pending_ is empty and the same colour starts a full new sweep.
    if (commanded_ == state && !pending_.empty()) {
        restart_retries();
        return start_next(now);  // the sweep under way carries it already
    }
    return sweep_afresh(gates, state, now);
}

void CommandQueue::restart_retries() {
    for (auto& gate : skipped_) {
        // Only the delay is reset. A next_try already set stands until the gate is tried again, in
        // a sweep or as a retry.
        gate.second.delay = kFirstRetryDelay;
    }
}

Actions CommandQueue::sweep_afresh(const std::map<int, std::string>& gates, Colour state,
                                   Clock::time_point now) {
    commanded_ = state;
    begin_sweep(gates, now);
    restart_retries();
    if (exchange_) {
        // Its reply, or its time-out, lets the new sweep begin.
        if (exchange_->purpose == Purpose::kSweep) {
            // A retry keeps its purpose, because its outcome still decides whether that gate stays
            // skipped.
            exchange_->purpose = Purpose::kStale;
        }
        return {};
    }
    return start_next(now);
}

void CommandQueue::begin_sweep(const std::map<int, std::string>& gates, Clock::time_point now) {
    // A refresh passes gates_ itself, so this may be a self-assignment, which std::map allows.
    gates_ = gates;
    pending_.clear();
    sweep_sent_ = false;
    const Colour state = *commanded_;
    for (const auto& gate : gates) {
        pending_.push_back({gate.first, state});
        update_view(gate.first, [state](GateView& v) {
            // A sweep of the same colour, such as a refresh, leaves the acknowledgement standing
            // while it runs.
            if (v.commanded != state) {
                v.commanded = state;
                v.acknowledged = false;
            }
        });
    }
    timeout_resends_ = 0;
    refusals_ = 0;
    // Counted from the start of the sweep, not from its end.
    next_refresh_ = now + limits_.refresh_interval;
}

Actions CommandQueue::reply(const GateReply& reply, Clock::time_point now) {
    if (!exchange_) {
        if (!reply.status) {
            return {};
        }
        note_status(reply);
        return {IdleStatus{reply.address, reply.code}};
    }
    // A Modbus reply names no command: one that was already on its way when
    // the command in flight went out is the late answer to an earlier one.
    if (reply.began < exchange_->sent_at) {
        note_status(reply);
        return {};
    }
    const int waiting_for = exchange_->command.id;
    // Only the low 8 bits of an address go out on the wire, so a gate keyed 300 answers as 44 and
    // must still match.
    if (limits_.check_reply_address && (reply.address & 0xFF) != (waiting_for & 0xFF)) {
        note_status(reply);
        return {StrayReply{reply.address, waiting_for}};
    }
    return end_exchange_with_reply(reply, now);
}

void CommandQueue::note_status(const GateReply& reply) {
    // The count check keeps a reply from an unknown address from creating a view.
    if (reply.status && views_.count(reply.address) != 0) {
        update_view(reply.address, [&](GateView& v) { v.status_code = reply.code; });
    }
}

Actions CommandQueue::end_exchange_with_reply(const GateReply& reply, Clock::time_point now) {
    // Copied because the reset, needed before anything else can be sent, destroys the original.
    const Exchange ended = *exchange_;
    exchange_.reset();
    update_view(ended.command.id, [&](GateView& v) {
        if (!reply.status) {
            ++v.refusals;
            return;
        }
        v.status_code = reply.code;
        v.answering = true;
        // A retry may have been sent before the colour changed. Its reply shows that the gate
        // answers, but not that it has the new colour.
        if (ended.purpose != Purpose::kStale && v.commanded == ended.command.state) {
            v.acknowledged = true;
        }
    });
    switch (ended.purpose) {
        case Purpose::kSweep:
            if (reply.status) {
                return acknowledged(now);
            }
            // With max_refusals 50 the command is sent again after each of the first 50 refusals,
            // and the 51st skips the gate.
            if (++refusals_ > limits_.max_refusals) {
                return skip_front(true, now);
            }
            return send(sweep_front(), Purpose::kSweep, now);
        case Purpose::kRetry:
            if (reply.status) {
                // Erased before start_next, which would otherwise find the gate still due and try
                // it again at once.
                skipped_.erase(ended.command.id);
                Actions actions = {GateAnswers{ended.command.id}};
                append(actions, start_next(now));
                return actions;
            }
            return retry_failed(ended.command.id, now);
        case Purpose::kStale:
            break;
    }
    // The reply to a command that has since been replaced counts for nothing
    // of the new sweep.
    return start_next(now);
}

Actions CommandQueue::tick(Clock::time_point now) {
    if (exchange_) {
        // A wait of exactly the time-out is not over yet, which is why next_deadline adds one
        // clock tick.
        if (now - exchange_->sent_at <= limits_.response_timeout) {
            return {};
        }
        return end_exchange_without_reply(now);
    }
    // A refresh never cuts into a sweep: if it falls due meanwhile, it starts after pending_ has
    // emptied.
    if (pending_.empty() && commanded_ && limits_.refresh_interval > Clock::duration::zero() &&
        now >= next_refresh_ && bus_present_) {
        begin_sweep(gates_, now);
    }
    return start_next(now);
}

std::optional<Clock::time_point> CommandQueue::next_deadline() const {
    if (!bus_present_) {
        return std::nullopt;
    }
    if (exchange_) {
        return exchange_->sent_at + limits_.response_timeout + Clock::duration(1);
    }
    if (!pending_.empty()) {
        // Already past on any clock reading, so a caller waiting for this moment calls tick
        // without delay.
        return Clock::time_point::min();
    }
    if (!commanded_) {
        return std::nullopt;
    }
    std::optional<Clock::time_point> earliest;
    const auto consider = [&earliest](Clock::time_point t) {
        earliest = earliest ? std::min(*earliest, t) : t;
    };
    for (const auto& gate : skipped_) {
        consider(gate.second.next_try);
    }
    if (limits_.refresh_interval > Clock::duration::zero()) {
        consider(next_refresh_);
    }
    return earliest;
}

Actions CommandQueue::end_exchange_without_reply(Clock::time_point now) {
    const Exchange ended = *exchange_;
    exchange_.reset();
    update_view(ended.command.id, [](GateView& v) { ++v.timeouts; });
    switch (ended.purpose) {
        case Purpose::kSweep:
            // With max_resends 2 a silent gate gets three frames, so at 500 ms each it is skipped
            // after about 1.5 s.
            if (timeout_resends_ < limits_.max_resends) {
                ++timeout_resends_;
                return send(sweep_front(), Purpose::kSweep, now);
            }
            return skip_front(false, now);
        case Purpose::kRetry:
            // A retry is not resent on a time-out; the gate waits for its next turn, so a dead
            // gate holds the bus for one time-out only.
            return retry_failed(ended.command.id, now);
        case Purpose::kStale:
            break;
    }
    return start_next(now);
}

Actions CommandQueue::acknowledged(Clock::time_point now) {
    // The id is copied because pop_front destroys the command that the reference points to.
    const int id = sweep_front().id;
    pending_.pop_front();
    timeout_resends_ = 0;
    refusals_ = 0;
    Actions actions;
    if (skipped_.erase(id) != 0) {
        actions.push_back(GateAnswers{id});
    }
    append(actions, start_next(now));
    return actions;
}

Actions CommandQueue::skip_front(bool refusing, Clock::time_point now) {
    const int id = sweep_front().id;
    pending_.pop_front();
    timeout_resends_ = 0;
    refusals_ = 0;
    Actions actions;
    const auto known = skipped_.find(id);
    // A gate already skipped is not reported again when a later sweep fails on it too; only its
    // next try moves.
    if (known == skipped_.end()) {
        actions.push_back(GateSkipped{id, refusing});
        skipped_[id] = Skipped{kFirstRetryDelay, now + kFirstRetryDelay, refusing};
        // Whatever it acknowledged before, the gate may have lost the colour
        // since (the reason for a sweep of the same colour).
        update_view(id, [refusing](GateView& v) {
            ++v.skips;
            v.answering = refusing;
            v.acknowledged = false;
        });
    } else {
        known->second.next_try = now + known->second.delay;
    }
    append(actions, start_next(now));
    return actions;
}

Actions CommandQueue::retry_failed(int id, Clock::time_point now) {
    const auto gate = skipped_.find(id);
    if (gate != skipped_.end()) {
        // After the first wait of 1 s, failed retries give waits of 2, 4, 8, 16, 32 and then 60 s,
        // where doubling would give 64.
        gate->second.delay = std::min(gate->second.delay * 2, kLongestRetryDelay);
        gate->second.next_try = now + gate->second.delay;
    }
    return start_next(now);
}

Actions CommandQueue::start_next(Clock::time_point now) {
    if (!bus_present_ || exchange_) {
        return {};
    }
    if (!pending_.empty()) {
        return send(pending_.front(), Purpose::kSweep, now);
    }
    if (!commanded_) {
        return {};
    }
    // Among the gates that are due, the lowest address goes first. A failed one has had its time
    // moved on before this scan, so the others get their turn.
    for (const auto& gate : skipped_) {
        if (gate.second.next_try <= now) {
            return send({gate.first, *commanded_}, Purpose::kRetry, now);
        }
    }
    return {};
}

// Must be called with no exchange under way, since it overwrites exchange_. The time-out runs from
// `now`, although the frame is written only when the caller carries out the returned action.
Actions CommandQueue::send(const GateCommand& command, Purpose purpose, Clock::time_point now) {
    if (purpose == Purpose::kSweep) {
        sweep_sent_ = true;
    }
    last_sent_ = build_command_frame(command.id, command_value(command.state));
    exchange_ = Exchange{command, purpose, now};
    return {SendFrame{*last_sent_}};
}

// The commanded colour and the skipped gates are kept, and a colour set while the bus is away is
// still recorded, so bus_found can send the latest one.
void CommandQueue::bus_lost() {
    bus_present_ = false;
    exchange_.reset();
    for (auto& gate : views_) {
        update_view(gate.first, [](GateView& v) { v.answering = false; });
    }
}

Actions CommandQueue::bus_found(const std::map<int, std::string>& gates, Clock::time_point now) {
    bus_present_ = true;
    for (auto& gate : views_) {
        const auto skip = skipped_.find(gate.first);
        // A gate skipped for refusals did reply, so it counts as answering.
        const bool silent = skip != skipped_.end() && !skip->second.refusing;
        update_view(gate.first, [silent](GateView& v) { v.answering = !silent; });
    }
    if (!commanded_) {
        return {};
    }
    // Not replace, which would carry on a half-done sweep of the same colour and leave out the
    // gates that acknowledged before the loss.
    return sweep_afresh(gates, *commanded_, now);
}

}  // namespace gate
