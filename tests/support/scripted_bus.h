// The gate bus of a scripted world (tests/support/scripted_world.h): no
// device and no sleep. Bytes become readable at moments of simulated time that
// the test chooses, either unasked or as the answer to a frame the controller
// writes: each frame takes the next scripted answer, and once those are used
// up, the answer of the gates' rule (by default, none). Every frame written is
// kept with its moment.
//
// Declares the simulated time that the scripted parts share, the pieces of an
// answer, the rule of gates that acknowledge every command, and the bus. One
// thread: the controller's polling loop, and the control handler that the
// scripted world calls on that same thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "gate/clock.h"
#include "gate/environment.h"
#include "support/bytes.h"

namespace testsupport {

using Moment = gate::Clock::time_point;

// The moment at which every scripted world starts: well after the clock's
// epoch, as on a machine that has been up for a while.
constexpr Moment kStart{std::chrono::hours(1)};

// The time of a scripted world; the world alone moves it.
class SimulatedTime {
  public:
    Moment now() const { return now_; }
    void move_to(Moment moment) { now_ = moment; }

  private:
    Moment now_ = kStart;
};

// Bytes that arrive `after` the piece before them, or after the frame that
// they answer.
struct Piece {
    gate::Clock::duration after;
    Bytes bytes;
};
using Answer = std::vector<Piece>;

// What the gates answer to `frame`, a frame just written.
using Gates = std::function<Answer(const Bytes& frame)>;

// Gates that answer every command frame `delay` after it with a status reply
// of `word` from the gate it addresses, except the gates in `silent`.
Gates acknowledging_gates(unsigned short word, gate::Clock::duration delay,
                          std::set<int> silent = {});

// One frame that the controller wrote, and when.
struct Written {
    Moment at;
    Bytes frame;
};

class ScriptedBus : public gate::BusDevice, public gate::BusLink {
  public:
    explicit ScriptedBus(const SimulatedTime& time) : time_(time) {}

    // `bytes` become readable at `at`, after whatever arrives before or at it.
    void arrive(Moment at, Bytes bytes);
    // The answers to the next frames written, one each, in turn.
    void script(std::vector<Answer> answers);
    // The rule for the frames that no scripted answer is left for.
    void set_gates(Gates gates) { gates_ = std::move(gates); }

    // The moment at which the next bytes not yet read become readable.
    std::optional<Moment> next_arrival() const;
    const std::vector<Written>& written() const { return written_; }
    // The frames written, without their moments.
    std::vector<Bytes> frames() const;

    // Always opens.
    std::shared_ptr<gate::BusLink> open(bool quiet) override;
    gate::LinkRead read_waiting(unsigned char* buffer, std::size_t size) override;
    bool input_waiting() override {
        return !arrivals_.empty() && arrivals_.begin()->first <= time_.now();
    }
    int write_frame(const unsigned char* data, std::size_t size) override;
    void close() override {}

  private:
    const SimulatedTime& time_;
    // Bytes not yet read, by the moment they become readable; those of one
    // moment in the order they were given.
    std::multimap<Moment, Bytes> arrivals_;
    std::deque<Answer> scripted_;
    Gates gates_;
    std::vector<Written> written_;
};

}  // namespace testsupport
