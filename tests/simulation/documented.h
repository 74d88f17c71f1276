// The controller's waits and periods as README.md and barrier-gate(8)
// document them, written here rather than taken from the controller's code,
// so that a wrong constant there breaks a rule instead of moving the rules
// with it:
// - a skipped gate is tried again with a back-off of 1 s doubling to 60 s;
// - a lost bus device is opened again after 1 s, then up to every 30 s;
// - the broker client reconnects after 1 s doubling to 30 s, each wait drawn
//   between half of it and all of it, back to 1 s after an accepted
//   connection; a connection that the broker closes within 10 s of its
//   CONNACK counts as a failed attempt, and so do a refused subscription and
//   an answer given up;
// - the client gives an attempt up 10 s after it without its CONNACK, a
//   connection 10 s after the subscriptions asked at its CONNACK without
//   their SUBACK, and more than 10 s after a report without its PUBACK;
// - the broker is present while a connection is up, every subscription asked
//   at its CONNACK granted and no report unacknowledged for more than 5 s;
// - a status report goes out about once a second;
// - after a response time-out the late-reply window lasts late_reply_ms,
//   by default the response time-out;
// - the state file holds at most 1,024 accepted requests;
// - a failed save of the state file is tried again after 1 s, doubling to
//   30 s, until one succeeds;
// - the newest accepted request is on the disk within 20 ms of its sweep's
//   first frame, with the disk idle.
// Constants and pure functions; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace simulation {

constexpr std::chrono::seconds kFirstRetryDelay{1};
constexpr std::chrono::seconds kLongestRetryDelay{60};
constexpr std::chrono::seconds kLongestReopenDelay{30};
constexpr std::chrono::seconds kFirstReconnectDelay{1};
constexpr std::chrono::seconds kLongestReconnectDelay{30};
constexpr std::chrono::seconds kShortestConnectionLife{10};
constexpr std::chrono::seconds kConnackPatience{10};
constexpr std::chrono::seconds kSubackPatience{10};
constexpr std::chrono::seconds kPubackPatience{10};
constexpr std::chrono::seconds kPubackLate{5};
constexpr std::chrono::seconds kReportPeriod{1};
constexpr std::size_t kRememberedRequests = 1024;
constexpr std::chrono::seconds kFirstSaveRetryDelay{1};
constexpr std::chrono::seconds kLongestSaveRetryDelay{30};
constexpr std::chrono::milliseconds kSaveAfterFirstFrame{20};

// The late-reply window of a configuration: `late_reply_ms` when set, else
// the response time-out.
constexpr std::chrono::milliseconds late_reply_window(int response_timeout_ms,
                                                      std::optional<int> late_reply_ms) {
    return std::chrono::milliseconds(late_reply_ms ? *late_reply_ms : response_timeout_ms);
}

}  // namespace simulation
