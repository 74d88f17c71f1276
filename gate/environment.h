// What the controller takes from its surroundings: its bus device, its side of
// the broker, its state file, its clock (through which it also waits between
// the passes of its polling loop) and the service manager it reports to. The
// service gives it the real ones (gate/real/real_environment.h, in the library
// gate_real); the deterministic simulation gives it simulated ones that run in
// one thread on simulated time. Nothing here names the MQTT client: the broker
// side hands the controller its control messages as ControlMessage.
//
// The controller holds the Environment for its whole life; the objects it
// points to must outlive the controller. Which thread calls what is said at
// each interface: the polling loop's thread (in the service the main thread)
// calls everything but the control handler, which the broker side calls on
// its own thread (in the service the MQTT network thread). While it holds its
// exclusion the controller calls only BusLink::write_frame and LoopClock::now
// (from either thread), which must take no lock that is held around a call
// into the controller.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gate/clock.h"
#include "gate/request_history.h"
#include "tools/bytes.h"

namespace gate {

// What one look at the bus device found.
struct LinkRead {
    std::size_t count = 0;            // bytes read
    std::optional<std::string> lost;  // the device is gone: why
};

// An open bus device. Reads and closes come from the polling loop; writes come
// from either thread, under the controller's exclusion.
class BusLink {
  public:
    virtual ~BusLink() = default;
    // What is waiting, at most `size` bytes into `buffer`, without waiting; or
    // why the device is gone.
    virtual LinkRead read_waiting(unsigned char* buffer, std::size_t size) = 0;
    // Whether bytes have arrived that no read has taken yet.
    virtual bool input_waiting() = 0;
    // Writes one frame. 0, or the errno of a failed write.
    virtual int write_frame(const unsigned char* data, std::size_t size) = 0;
    // The device is no longer used.
    virtual void close() = 0;
};

// The bus device, by its path.
class BusDevice {
  public:
    virtual ~BusDevice() = default;
    // Opens and configures the device; null when it cannot be used. The first
    // open at start-up writes its failure lines, a reopen (`quiet`) none.
    virtual std::shared_ptr<BusLink> open(bool quiet) = 0;
};

// One message on the control topic, as the broker side hands it over.
struct ControlMessage {
    // Its payload, or nothing when it is longer than the largest one taken.
    tools::Bytes payload;
    // The broker's retain flag: a retained message sent for a new
    // subscription (one published while the subscription stands comes
    // without it).
    bool retained = false;
    // The payload's length as the broker sent it.
    std::size_t length = 0;
};

// The broker, as the controller sees it.
class BrokerSide {
  public:
    using ControlHandler = std::function<void(const ControlMessage& message)>;

    virtual ~BrokerSide() = default;
    // From the start-up on: reports go to `report_topic`, and every message on
    // `control_topic` goes to `handler` (payloads longer than `largest` are
    // not copied), on the broker side's thread.
    virtual void start(const std::string& report_topic, const std::string& control_topic,
                       ControlHandler handler, std::size_t largest) = 0;
    // No handler is running or will run after it returns.
    virtual void stop() = 0;
    // The control topic subscribed again on the connection up (nothing
    // without one), so that the broker sends its retained control message
    // again, with the retain flag; the flow of messages goes on meanwhile.
    // Either thread, the handler's included; no lock of the controller held.
    virtual void subscribe_again() = 0;
    // The status report (QoS 1, not retained).
    virtual void publish_report(const tools::Bytes& payload) = 0;
    // A retained state (QoS 1); nothing while not connected.
    virtual void publish_retained(const std::string& topic, const tools::Bytes& payload) = 0;
    // Whether the broker is there for the controller; any thread.
    virtual bool present(Clock::time_point now) = 0;
    // Whether a connection is up (for the status line); any thread.
    virtual bool connected() = 0;
    // How many connections the broker has accepted so far.
    virtual unsigned long connections() = 0;
};

// Where the accepted requests outlive the process. It writes on its own
// time, so that the polling loop never waits for the disk: an offer returns
// at once, and the store writes the newest record it has been offered, as
// soon as it can, trying a failed write again with its back-off
// (gate/save_retry.h) until one succeeds. All three are called from the
// polling loop's thread (load from the controller's constructor), never
// under the controller's exclusion.
class StateStore {
  public:
    virtual ~StateStore() = default;
    // What the store holds; before the first offer.
    virtual RequestHistory load() = 0;
    // The newest record, to be written; replaces one offered before and not
    // written yet.
    virtual void offer(RequestHistory record) = 0;
    // At the orderly end: a last try of a record not written yet (whatever
    // the back-off), after the write under way; returns once it is over.
    virtual void finish() = 0;
    // Whether the last write failed, none having succeeded since; any thread.
    virtual bool failing() const = 0;
};

// The time of the polling loop.
class LoopClock {
  public:
    virtual ~LoopClock() = default;
    virtual Clock::time_point now() = 0;
    // The end of one pass: a real clock sleeps for `pause` (the loop's pace);
    // a simulated one moves on to `next_deadline`, the earliest moment at
    // which the controller has something to do, or to an earlier event of its
    // own world.
    virtual void pause(Clock::duration pause, Clock::time_point next_deadline) = 0;
    // The time in UTC of the moment `at` of this clock. By default `at`
    // itself read as time since 1970, as a simulated clock without a wall
    // has it; a real clock tells the system's.
    virtual std::chrono::system_clock::time_point utc(Clock::time_point at) {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(at.time_since_epoch()));
    }
};

// The service manager (systemd): ready, the watchdog, the status line.
class ServiceManager {
  public:
    virtual ~ServiceManager() = default;
    // Whether anyone listens; when not, nothing else is called.
    virtual bool enabled() const = 0;
    virtual void ready() = 0;
    virtual void keep_alive(Clock::time_point now) = 0;
    virtual bool status_due(Clock::time_point now) = 0;
    virtual void status(const std::string& text) = 0;
};

struct Environment {
    BusDevice& bus;
    BrokerSide& broker;
    StateStore& state;
    LoopClock& clock;
    ServiceManager& manager;
};

// Surroundings that a controller owns for its whole life: the constructors
// that build the real ones hand them over, and the controller destroys them
// after itself.
class OwnedEnvironment {
  public:
    virtual ~OwnedEnvironment() = default;
    virtual Environment environment() = 0;
};

}  // namespace gate
