/*
 * Keeps the sweep moving one frame at a time. An event settles the exchange under way or changes
 * what is queued, then usually ends in start_next, which picks the next frame and hands it to
 * send. Send records the frame twice: as the exchange, which ends with a reply or time-out, and in
 * the gate's late window, which may outlive the exchange and through free_at holds back later
 * frames. Views change only through update_view, which collects the gates for take_changed. The
 * caller must carry out the returned actions in order and keep calling tick, since response
 * time-outs are noticed nowhere else.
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

template <class Change>
void CommandQueue::update_view(int id, Change change) {
    // Creates a default view for an id not seen before, so a caller with an address taken from a
    // reply must check first, as note_status does.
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

void CommandQueue::bad_checksum() {
    // The exchange is not ended: a good reply may still come, or else its time-out.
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
                              Clock::time_point now, bool bus_quiet) {
    // Once the sweep is finished, the same colour does begin a new one.
    if (commanded_ == state && !pending_.empty()) {
        restart_retries();  // the sweep under way carries it already
    } else {
        sweep_afresh(gates, state, now);
    }
    // The new state is stored either way; only the sending is put off.
    return bus_quiet ? start_next(now) : Actions{};
}

void CommandQueue::restart_retries() {
    for (auto& gate : skipped_) {
        // Only the delay goes back. The moment of the next try stands until skip_front or
        // retry_failed sets it again.
        gate.second.delay = kFirstRetryDelay;
    }
}

void CommandQueue::sweep_afresh(const std::map<int, std::string>& gates, Colour state,
                                Clock::time_point now) {
    // Must be set before begin_sweep, which dereferences it.
    commanded_ = state;
    begin_sweep(gates, now);
    restart_retries();
    // A retry under way keeps its purpose: its answer still proves that the gate is back, and the
    // colour check in end_exchange_with_reply keeps an old colour from counting as the new one.
    if (exchange_ && exchange_->purpose == Purpose::kSweep) {
        // Its reply, or its time-out, lets the new sweep begin.
        exchange_->purpose = Purpose::kStale;
    }
}

void CommandQueue::begin_sweep(const std::map<int, std::string>& gates, Clock::time_point now,
                               bool with_skipped) {
    // From tick, `gates` is gates_ itself; the self-assignment leaves the map intact for the loop
    // below.
    gates_ = gates;
    pending_.clear();
    sweep_sent_ = false;
    const Colour state = *commanded_;
    for (const auto& gate : gates) {
        if (!with_skipped && skipped(gate.first)) {
            continue;
        }
        pending_.push_back({gate.first, state});
        update_view(gate.first, [state](GateView& v) {
            // A sweep of the same colour leaves an earlier acknowledgement standing.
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
    // Comes first, so that a reply arriving after a window's end is not matched to that window.
    close_ended_windows(now);
    if (!exchange_) {
        return idle_reply(reply, now);
    }
    const int waiting_for = exchange_->command.id;
    // Only the low 8 bits of an address go on the wire: gate 300 is sent as 0x2C, and a reply from
    // address 44 is taken as its own.
    if (limits_.check_reply_address && (reply.address & 0xFF) != (waiting_for & 0xFF)) {
        // Perhaps a late answer of that gate, perhaps another gate's with
        // its address: it answers nothing for certain.
        note_status(reply.address, reply);
        return {StrayReply{reply.address, waiting_for}};
    }
    // Counted before the test below, because an early reply uses up one of the gate's frames too.
    // With a frame and its resend unanswered, a reply begun before the resend takes the count from
    // 2 to 1 and leaves the exchange waiting.
    one_frame_answered(waiting_for);
    // A Modbus reply names no command: one that was already on its way when
    // the command in flight went out is the late answer to an earlier one,
    // and the frame in flight may still be answered. One begun after it
    // answers that frame or an earlier one of the same command, since no
    // frame of another command goes out to a gate with frames unanswered.
    if (reply.began < exchange_->sent_at) {
        note_status(reply.address, reply);
        return {};
    }
    return end_exchange_with_reply(reply, now);
}

Actions CommandQueue::idle_reply(const GateReply& reply, Clock::time_point now) {
    const auto window = window_of(reply);
    // The window's key is the full gate id, which may differ from the address in the reply: 300
    // against 44, or another number altogether with the address check off.
    const int id = window == late_.end() ? reply.address : window->first;
    note_status(id, reply);
    if (window == late_.end()) {
        return reply.status ? Actions{IdleStatus{reply.address, reply.code}} : Actions{};
    }
    // The late answer to a frame that timed out: it acknowledges that
    // command while it is still the one pending for the gate; else the
    // window it closes may have held the next frame back.
    const Colour state = window->second.state;
    // May erase the window, which is why its colour was copied first; the iterator must not be
    // used from here on.
    one_frame_answered(id);
    Actions actions;
    if (reply.status) {
        actions.push_back(IdleStatus{reply.address, reply.code});
    }
    // A late refusal is not added to refusals_ or to the view's count; it only uses up a frame.
    if (!reply.status || !pending_for(id, state)) {
        append(actions, start_next(now));
        return actions;
    }
    update_view(id, [&](GateView& v) {
        v.answering = true;
        if (v.commanded == state) {
            v.acknowledged = true;
        }
    });
    acknowledged_once_.insert(id);
    // pending_for has just shown that the front command is this one, so the pop in there removes
    // the right command.
    append(actions, acknowledged(now));
    return actions;
}

std::map<int, CommandQueue::LateWindow>::iterator CommandQueue::window_of(const GateReply& reply) {
    if (!limits_.check_reply_address) {
        // No frame goes out while a gate has one unanswered: at most one has.
        return late_.begin();
    }
    return std::find_if(late_.begin(), late_.end(), [&reply](const auto& window) {
        return (window.first & 0xFF) == (reply.address & 0xFF);
    });
}

void CommandQueue::close_ended_windows(Clock::time_point now) {
    for (auto window = late_.begin(); window != late_.end();) {
        // A window is over at `until` itself, in step with start_next, which sends as soon as
        // free_at is no later than now.
        window = now >= window->second.until ? late_.erase(window) : std::next(window);
    }
}

void CommandQueue::one_frame_answered(int id) {
    const auto window = late_.find(id);
    // The window may be gone already: with a late-reply window of zero, a reply taken exactly at
    // the response time-out finds it closed while the exchange is still open.
    if (window != late_.end() && --window->second.frames == 0) {
        late_.erase(window);
    }
}

bool CommandQueue::pending_for(int id, Colour state) const {
    return !pending_.empty() && pending_.front() == GateCommand{id, state};
}

void CommandQueue::frame_sent(const GateCommand& command, Clock::time_point now) {
    // With the defaults, a frame sent at 0 ms may be answered until 500 + 500 = 1000 ms.
    const Clock::time_point answered_by =
        now + limits_.response_timeout + limits_.late_reply_window();
    const auto open = late_.find(command.id);
    if (open == late_.end() || now >= open->second.until) {
        late_[command.id] = LateWindow{command.state, 1, answered_by};
        return;
    }
    // No frame of another command goes out to a gate with frames unanswered.
    assert(open->second.state == command.state);
    // A resend at 501 ms makes it two frames, and moves the end from 1000 to 1501 ms.
    ++open->second.frames;
    open->second.until = std::max(open->second.until, answered_by);
}

Clock::time_point CommandQueue::free_at(const GateCommand& command) const {
    // The earliest time of the clock stands for "not held back"; next_deadline passes it on as
    // "due at once".
    Clock::time_point free = Clock::time_point::min();
    for (const auto& window : late_) {
        // With the check on, after green to gate 3 timed out, red to gate 3 waits for the window's
        // end, while green again or a frame to gate 4 may go. With the check off, all of them
        // wait, resends included.
        const bool holds_back =
            !limits_.check_reply_address ||
            (window.first == command.id && window.second.state != command.state);
        if (holds_back) {
            free = std::max(free, window.second.until);
        }
    }
    return free;
}

void CommandQueue::note_status(int id, const GateReply& reply) {
    if (reply.status && views_.count(id) != 0) {
        update_view(id, [&](GateView& v) {
            v.status_code = reply.code;
            v.replied_at = reply.began;
        });
    }
}

Actions CommandQueue::end_exchange_with_reply(const GateReply& reply, Clock::time_point now) {
    // Copied, since the exchange has to be cleared before start_next will send anything.
    const Exchange ended = *exchange_;
    exchange_.reset();
    update_view(ended.command.id, [&](GateView& v) {
        if (!reply.status) {
            ++v.refusals;
            return;
        }
        v.status_code = reply.code;
        v.replied_at = reply.began;
        v.answering = true;
        acknowledged_once_.insert(ended.command.id);
        // Red, then green, then red again while the first red is on the wire: that frame is stale,
        // so its reply does not acknowledge the new red although the colours match. The second
        // test covers a retry whose colour was replaced.
        if (ended.purpose != Purpose::kStale && v.commanded == ended.command.state) {
            v.acknowledged = true;
        }
    });
    switch (ended.purpose) {
        case Purpose::kSweep:
            if (reply.status) {
                return acknowledged(now);
            }
            // With a limit of 50 the 51st refusal skips the gate; with 0 the first one does.
            if (++refusals_ > limits_.max_refusals) {
                return skip_front(true, now);
            }
            return start_next(now);
        case Purpose::kRetry:
            if (reply.status) {
                // Before start_next, which could otherwise pick the same gate for another retry at
                // once.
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
        if (now - exchange_->sent_at <= limits_.response_timeout) {
            return {};
        }
        return end_exchange_without_reply(now);
    }
    // begin_sweep moves next_refresh_ on even when it leaves out every gate and queues nothing, so
    // this does not come true again at the next tick.
    if (pending_.empty() && commanded_ && limits_.refresh_interval > Clock::duration::zero() &&
        now >= next_refresh_ && bus_present_) {
        // A skipped gate stays on its retries' back-off.
        begin_sweep(gates_, now, /*with_skipped=*/false);
    }
    return start_next(now);
}

std::optional<Clock::time_point> CommandQueue::next_deadline() const {
    if (!bus_present_) {
        return std::nullopt;
    }
    if (exchange_) {
        // One clock unit past the time-out, because tick still waits when exactly that much time
        // has passed.
        return exchange_->sent_at + limits_.response_timeout + Clock::duration(1);
    }
    // Retries and refreshes are not considered here, as neither begins while a command is pending.
    if (!pending_.empty()) {
        return free_at(pending_.front());
    }
    if (!commanded_) {
        return std::nullopt;
    }
    std::optional<Clock::time_point> earliest;
    const auto consider = [&earliest](Clock::time_point t) {
        earliest = earliest ? std::min(*earliest, t) : t;
    };
    for (const auto& gate : skipped_) {
        // A retry needs both its back-off and the gate's window to be over, so the later of the
        // two counts.
        consider(std::max(gate.second.next_try, free_at({gate.first, *commanded_})));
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
            // With the defaults, a silent gate gets three frames and is skipped a little after 1.5
            // seconds.
            if (timeout_resends_ < limits_.max_resends) {
                ++timeout_resends_;
                return start_next(now);  // the front command again
            }
            return skip_front(false, now);
        case Purpose::kRetry:
            return retry_failed(ended.command.id, now);
        case Purpose::kStale:
            break;
    }
    return start_next(now);
}

Actions CommandQueue::acknowledged(Clock::time_point now) {
    // The id is copied, as pop_front destroys the command that sweep_front refers to.
    const int id = sweep_front().id;
    pending_.pop_front();
    timeout_resends_ = 0;
    refusals_ = 0;
    Actions actions;
    // Only a gate that was skipped is reported; an ordinary acknowledgement gives no line.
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
    if (known == skipped_.end()) {
        actions.push_back(GateSkipped{id, refusing});
        skipped_[id] = Skipped{kFirstRetryDelay, now + kFirstRetryDelay, refusing};
        // Whatever it acknowledged before, the gate may have lost the colour
        // since (the reason for a sweep of the same colour).
        update_view(id, [refusing](GateView& v) {
            // A refusing gate does reply, so it stays "answering"; a silent one does not.
            ++v.skips;
            v.answering = refusing;
            v.acknowledged = false;
        });
    } else {
        // Already reported as skipped, so no second line. The delay is used as it is; only
        // retry_failed doubles it.
        known->second.next_try = now + known->second.delay;
    }
    append(actions, start_next(now));
    return actions;
}

Actions CommandQueue::retry_failed(int id, Clock::time_point now) {
    const auto gate = skipped_.find(id);
    if (gate != skipped_.end()) {
        // Doubled before use: after the first retry at 1 s, the waits are 2, 4, 8, 16, 32 and then
        // 60 seconds.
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
        // A front command held back holds up the whole queue: neither a later gate nor a retry
        // overtakes it.
        if (free_at(pending_.front()) > now) {
            return {};
        }
        return send(pending_.front(), Purpose::kSweep, now);
    }
    if (!commanded_) {
        return {};
    }
    // The lowest address that is due goes first; a failed try moves its own next_try on, which
    // gives the others their turn.
    for (const auto& gate : skipped_) {
        const GateCommand retry{gate.first, *commanded_};
        if (gate.second.next_try <= now && free_at(retry) <= now) {
            return send(retry, Purpose::kRetry, now);
        }
    }
    return {};
}

Actions CommandQueue::send(const GateCommand& command, Purpose purpose, Clock::time_point now) {
    if (purpose == Purpose::kSweep) {
        // Not set for a retry, so sweep_waiting stays true until a frame of the sweep itself goes
        // out.
        sweep_sent_ = true;
    }
    last_sent_ = build_command_frame(command.id, command_value(command.state));
    exchange_ = Exchange{command, purpose, now};
    frame_sent(command, now);
    return {SendFrame{*last_sent_}};
}

void CommandQueue::bus_lost() {
    bus_present_ = false;
    // Dropped without counting a time-out. The late windows are kept: frames sent before the loss
    // still hold back another colour until they end.
    exchange_.reset();
    // The ids come from the map itself, so update_view adds no entry during the loop.
    for (auto& gate : views_) {
        update_view(gate.first, [](GateView& v) { v.answering = false; });
    }
}

Actions CommandQueue::bus_found(const std::map<int, std::string>& gates, Clock::time_point now) {
    bus_present_ = true;
    for (auto& gate : views_) {
        const auto skip = skipped_.find(gate.first);
        // A gate skipped for silence stays "not answering" until it replies; the others are taken
        // to answer again.
        const bool silent = skip != skipped_.end() && !skip->second.refusing;
        update_view(gate.first, [silent](GateView& v) { v.answering = !silent; });
    }
    if (!commanded_) {
        return {};
    }
    // Skipped gates are included, unlike in a refresh sweep.
    sweep_afresh(gates, *commanded_, now);
    return start_next(now);
}

}  // namespace gate
