// The scenario of one simulated run, drawn from the run's seed: the
// controller's settings and its world's (gates, their answer delays, the
// broker's latency, how late the loop wakes), and the schedule: timed control
// requests and floods of them, faults of the gates, of the bus device, of
// the broker and of the state file's disk, and restarts of the service. Also the bound within which
// every gate must hold the commanded colour once the schedule is over, and a readable text of all
// of it. Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "gate/clock.h"
#include "tools/bytes.h"

namespace simulation {

using Duration = gate::Clock::duration;
using Time = gate::Clock::time_point;

extern const char* const kSelfId;
extern const char* const kControlTopic;
extern const char* const kReportTopic;
// Each gate's status goes to this, "/" and its address.
extern const char* const kGateStatusTopic;
extern const char* const kHealthTopic;

struct Settings {
    std::map<int, std::string> gates;     // the Barrier map
    std::map<int, Duration> reply_delay;  // each gate's own, after a command's last byte
    // The half-duplex gates: each ignores the frames that reach it while it
    // is busy answering, from hearing a command to its reply's last byte.
    std::set<int> half_duplex;
    // Gates that answer with this address whatever they are asked (only
    // with check_reply_address false).
    std::map<int, int> fixed_address;
    int response_timeout_ms = 500;
    std::optional<int> late_reply_ms;  // none: not in the configuration
    bool check_reply_address = true;
    int max_resends = 2;
    int max_refusals = 50;
    int refresh_s = 0;
    int frame_timeout_ms = 20;
    bool local_echo = false;
    std::string failsafe_colour;  // empty: none
    int failsafe_after_s = 60;
    int failsafe_after_silence_s = 0;  // 0: not in the configuration
    bool gate_status_topic = true;
    bool health_topic = true;
    bool resume_colour = false;
    std::string initial_colour = "red";
    Duration broker_latency{};          // each way
    bool broker_keeps_retained = true;  // through a restart of the broker
    int reply_pieces = 1;               // a reply becomes readable in 1, 2 or 7 pieces
    Duration wake_slack{};              // the loop wakes up to this much late
    Duration length{};                  // of the run

    // The controller's configuration.
    nlohmann::json config() const;
    // The late-reply window: late_reply_ms, by default the response time-out.
    Duration late_reply_window() const;
};

// A control request's payload.
struct Payload {
    // The nesting of a kTooDeep order.
    static constexpr unsigned kTooDeepNesting = 40;

    enum class Kind {
        kOrder,            // {"id": kSelfId, "status": status, "n": serial}
        kWrongId,          // another controller's id
        kStatusNotText,    // "status" a number
        kMalformed,        // no JSON
        kEmpty,            // no bytes: retained, it clears the broker's copy
        kTooDeep,          // nested deeper than the controller takes
        kNoId,             // no "id" at all
        kNullId,           // "id" null
        kNumberId,         // "id" a number
        kIdUnderOtherKey,  // the id under "ID"
    };
    Kind kind = Kind::kOrder;
    std::string status;   // kOrder: the colour as published
    unsigned serial = 0;  // so that the bytes of two orders of one colour differ

    tools::Bytes bytes() const;
    // An order that the controller accepts: its id matches and its status is
    // a string.
    bool acceptable() const { return kind == Kind::kOrder; }
};

struct Request {
    Payload payload;
    bool retained = false;
};
// `count` orders `gap` apart, their statuses taken in turn from `statuses`,
// their serials counting up from `first_serial` and starting over after
// `serials` of them (the same bytes again).
struct Flood {
    std::vector<std::string> statuses;
    unsigned first_serial = 0;
    unsigned serials = 1;
    unsigned count = 0;
    Duration gap{};
    bool retained = false;
    Payload payload(unsigned index) const;
};

enum class GateFaultKind { kSilent, kRefusing, kLate, kMisaddressed, kCorrupting, kPowerCycled };
struct GateFault {
    int address = 0;
    GateFaultKind kind = GateFaultKind::kSilent;
    Duration length{};
    // kLate: each answer's last byte comes this long at most after its
    // frame began, past the response time-out by a random amount, and
    // early enough to be taken within the late-reply window.
    Duration late_by{};
    int reply_address = 0;           // kMisaddressed: the address its replies carry
    unsigned corrupt_byte = 0;       // kCorrupting: which byte of each reply ...
    unsigned char corrupt_mask = 1;  // ... is exclusive-ored with this
};
struct Unplug {
    Duration length{};
};
enum class BrokerFaultKind {
    kLost,                 // the broker's process is gone: connections refused
    kBlackHole,            // it answers nothing and takes nothing until the end
    kRefusesSubscription,  // restarted with permissions that refuse the control topic
    kRefusesPublish,       // ... or the gate-status topic: it closes the connection
    kKick,                 // it drops the connection once (a client with the same id)
    kMuteBeforeConnack,    // restarted, it takes connections and sends no CONNACK
    kNoSuback,             // restarted, it answers no SUBSCRIBE
    kNoPuback,             // it acknowledges no PUBLISH (the connection stays)
};
struct BrokerFault {
    BrokerFaultKind kind = BrokerFaultKind::kLost;
    Duration length{};
};
enum class StoreFaultKind {
    kNoSpace,    // every write fails with ENOSPC's text
    kReadOnly,   // every write fails with EROFS's text
    kSlowFsync,  // every write completes fsync_time after it began
};
// The disk of the state file, from the event on for `length`.
struct StoreFault {
    StoreFaultKind kind = StoreFaultKind::kNoSpace;
    Duration length{};
    Duration fsync_time{};  // kSlowFsync
};
// The service stops (crash: killed, nothing of its end reaches the world)
// and comes back after `downtime` with the state file it left.
struct Restart {
    Duration downtime{};
    bool crash = false;
};

struct Event {
    Duration at{};  // after the start of the run
    std::variant<Request, Flood, GateFault, Unplug, BrokerFault, Restart, StoreFault> what;
};

// When the event's effect is over: its fault ended (with a late gate's last
// late answer, or a slow disk's last write), its last request published, its
// restarted service up.
Duration end_of(const Event& event);
// The end of the last event of `events`; zero for none.
Duration schedule_end(const std::vector<Event>& events);

struct Scenario {
    std::uint64_t seed = 0;
    Settings settings;
    std::vector<Event> events;  // by time
    // How long from the start the events may take: the length less the
    // bound and 10 s; none at all (zero or less) leaves the run empty.
    Duration window{};
};

// The scenario of the run `seed`, of `length`, every event over by
// `length` - settle_bound() - 10 s.
Scenario draw_scenario(std::uint64_t seed, Duration length);

// How long after the end of its schedule every gate must hold the commanded
// colour, from the settings and the documented waits (documented.h): the
// longest of the waits that may still be under way (the bus device's
// reopening back-off, 30 s; the broker client's wait for an answer, 10 s,
// its reconnection back-off, 30 s, and the broker's answers; the outage that
// ends 10 s after the broker is back, and the failsafe; the silence's
// failsafe; a skipped gate's retry back-off, 60 s; the refresh period), then
// two sweeps in which every gate takes all its resends, each followed by its
// late-reply window, and 10 s.
Duration settle_bound(const Settings& settings);

std::string describe(const Settings& settings);
std::string describe(const Event& event);
std::string seconds_text(Duration d);

}  // namespace simulation
