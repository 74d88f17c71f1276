// The readable text of a scenario.
#include <cstdio>
#include <sstream>

#include "simulation/scenario.h"

namespace simulation {

namespace {

std::string to_text(const tools::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// These two kinds are described in words, as their bytes would be unwieldy or show nothing. The
// others print as the bytes that are sent, broken ones included.
std::string payload_text(const Payload& payload) {
    if (payload.kind == Payload::Kind::kTooDeep) {
        return "(an order nested " + std::to_string(Payload::kTooDeepNesting) + " deep)";
    }
    if (payload.kind == Payload::Kind::kEmpty) {
        return "(empty)";
    }
    return to_text(payload.bytes());
}

// There is one describe_what for each kind of event, and describe(const Event&) picks among them
// by type. The explicit std::string makes the + join strings, as two literals cannot be added.
std::string describe_what(const Request& request) {
    return std::string("request ") + (request.retained ? "retained " : "plain ") +
           payload_text(request.payload);
}

std::string describe_what(const Flood& flood) {
    std::string statuses;
    for (const std::string& status : flood.statuses) {
        // The separator is left out only while the text is still empty, which gives "red, green".
        statuses += (statuses.empty() ? "" : ", ") + status;
    }
    // The last serial is inclusive, hence the minus 1: a first serial of 5 with 3 serials reads "5
    // to 7". At least one serial is needed, or the unsigned sum would fall below the first.
    return "flood of " + std::to_string(flood.count) + (flood.retained ? " retained" : " plain") +
           " orders every " + seconds_text(flood.gap) + ", in turn " + statuses + ", serials " +
           std::to_string(flood.first_serial) + " to " +
           std::to_string(flood.first_serial + flood.serials - 1) + " in turn";
}

std::string describe_what(const GateFault& fault) {
    const std::string gate = "gate " + std::to_string(fault.address);
    const std::string span = " for " + seconds_text(fault.length);
    // Each case returns, so the line after the switch is reached only by a value outside the named
    // kinds. Only the fields that matter to the kind are printed, although gate_fault() fills in
    // all of them.
    switch (fault.kind) {
        case GateFaultKind::kSilent:
            return gate + " silent" + span;
        case GateFaultKind::kRefusing:
            return gate + " refusing" + span;
        case GateFaultKind::kLate:
            return gate + " answering past the response time-out, up to " +
                   seconds_text(fault.late_by) + " after a frame" + span;
        case GateFaultKind::kMisaddressed:
            return gate + " answering as gate " + std::to_string(fault.reply_address) + span;
        case GateFaultKind::kCorrupting: {
            // Room for two hex digits and the terminator, with some to spare; a mask of 5 prints
            // as "05".
            char mask[8];
            std::snprintf(mask, sizeof mask, "%02x", fault.corrupt_mask);
            return gate + " corrupting byte " + std::to_string(fault.corrupt_byte) + " (xor " +
                   mask + ") of its replies" + span;
        }
        case GateFaultKind::kPowerCycled:
            return gate + " power-cycled, off" + span;
    }
    return gate;
}

std::string describe_what(const Unplug& unplug) {
    return "bus device unplugged for " + seconds_text(unplug.length);
}

std::string describe_what(const BrokerFault& fault) {
    // Built for each kind, but a kick leaves it out because it has no duration.
    const std::string span = " for " + seconds_text(fault.length);
    switch (fault.kind) {
        case BrokerFaultKind::kLost:
            return "broker lost" + span;
        case BrokerFaultKind::kBlackHole:
            return "broker black-holed" + span;
        case BrokerFaultKind::kRefusesSubscription:
            return "broker refusing the control subscription" + span;
        case BrokerFaultKind::kRefusesPublish:
            return "broker closing the connection at a gate-status publish" + span;
        case BrokerFaultKind::kKick:
            return "broker drops the connection";
        case BrokerFaultKind::kMuteBeforeConnack:
            return "broker mute before CONNACK" + span;
        case BrokerFaultKind::kNoSuback:
            return "broker sending no SUBACK" + span;
        case BrokerFaultKind::kNoPuback:
            return "broker sending no PUBACK" + span;
    }
    return "broker";
}

std::string describe_what(const Restart& restart) {
    return std::string("service ") + (restart.crash ? "killed" : "stopped") + ", restarted after " +
           seconds_text(restart.downtime);
}

std::string describe_what(const StoreFault& fault) {
    const std::string span = " for " + seconds_text(fault.length);
    // Only the slow disk prints fsync_time, the one kind for which it is drawn.
    switch (fault.kind) {
        case StoreFaultKind::kNoSpace:
            return "state file's disk full" + span;
        case StoreFaultKind::kReadOnly:
            return "state file's disk read-only" + span;
        case StoreFaultKind::kSlowFsync:
            return "state file's disk slow, each write taking " + seconds_text(fault.fsync_time) +
                   span;
    }
    return "state file's disk";
}

}  // namespace

// Converts to floating-point seconds before printing, so fractions survive: 1500 ms gives
// "1.500000 s". Anything finer than a microsecond is rounded away.
std::string seconds_text(Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s",
                  std::chrono::duration_cast<std::chrono::duration<double>>(d).count());
    return text;
}

// Puts all settings on one line: the gates first, then the configuration as the service gets it,
// then what only the simulation knows, such as latency and wake-up slack.
std::string describe(const Settings& s) {
    std::ostringstream text;
    text << "gates";
    for (const auto& gate : s.gates) {
        // at() throws if a gate has no reply delay, so each gate needs an entry in reply_delay.
        // The delay is cut to whole microseconds: 20 ms prints as "20000 us".
        text << " " << gate.first << " ("
             << std::chrono::duration_cast<std::chrono::microseconds>(s.reply_delay.at(gate.first))
                    .count()
             << " us" << (s.half_duplex.count(gate.first) != 0 ? ", half-duplex" : "");
        // Having no fixed address is the normal case, so this uses find and not at().
        const auto fixed = s.fixed_address.find(gate.first);
        if (fixed != s.fixed_address.end()) {
            text << ", answers as " << fixed->second;
        }
        text << ")";
    }
    text << "; initial colour " << s.initial_colour << "; configuration " << s.config().dump()
         << "; broker latency " << seconds_text(s.broker_latency) << ", retained messages "
         << (s.broker_keeps_retained ? "kept" : "lost") << " through its restart; replies in "
         << s.reply_pieces << " piece(s); the loop wakes up to " << seconds_text(s.wake_slack)
         << " late; " << seconds_text(s.length) << " long";
    return text.str();
}

std::string describe(const Event& event) {
    // The generic lambda is compiled for each alternative of `what`, so a new kind of event does
    // not build until it has a describe_what of its own.
    return seconds_text(event.at) + "  " +
           std::visit([](const auto& what) { return describe_what(what); }, event.what);
}

}  // namespace simulation
