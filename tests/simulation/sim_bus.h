// simulation::SimBus: the simulated bus device and the gates on it. The
// controller's frames go out at 9600 bit/s; each gate of the Barrier map
// hears a command once its last byte is on the wire and answers after its own
// delay, as gatesim::GateBank says (a status reply), or not at all, as its
// faults of the moment say: silent, refusing (a refusal, its colour kept),
// answering late, answering with another address, corrupting a byte of its
// replies, powered off (its colour forgotten). Two transmissions that overlap
// on the wire collide: a command is not heard, a byte of each is garbled. A
// reply becomes readable in the pieces that the settings give, each when its
// last byte has arrived; with local echo the frame sent comes back the same
// way. A reply counts as good when its bytes, as they arrive, pass the
// checksum, and as taken by the loop when no other bytes come within the
// frame time-out (and the loop's slack) before or after it. Opening the device
// drops what was readable, as the real device's set-up does. Unplugged, the
// device is gone: the link in use reports it lost, reads and writes fail,
// what was under way is lost, and opening fails until it is plugged in again.
//
// Tells the checker what reaches the wire, what collides there, what the
// gates do and which frame each good reply answers. Owned by
// the world; the controller calls it through gate::BusDevice and
// gate::BusLink, on the run's one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "gate/environment.h"
#include "sim/gate_bank.h"
#include "simulation/checker.h"
#include "simulation/random.h"
#include "simulation/timeline.h"

namespace simulation {

class SimBus : public gate::BusDevice {
  public:
    // `lateness`: the draws of the late answers.
    SimBus(Timeline& timeline, Checker& checker, Random& lateness, const Settings& settings);

    std::shared_ptr<gate::BusLink> open(bool quiet) override;

    void unplug();
    void plug_in();
    // Fault `id` of a gate begins, or ends.
    void begin(const GateFault& fault, std::uint64_t id);
    void end(const GateFault& fault, std::uint64_t id);
    // While the service is dead (killed), what it writes reaches nothing.
    void set_dead(bool dead) { dead_ = dead; }

    // The last moment a byte was on the wire.
    Time last_activity() const { return last_activity_; }
    // Each gate's value, and the status code of its last status reply that
    // the controller may take as its own (with its own address, or any
    // without the address check).
    std::map<int, unsigned> held() const;
    const std::map<int, unsigned short>& last_codes() const { return last_codes_; }

  private:
    class Link;
    template <class T>
    struct Owned {
        std::uint64_t fault;
        T value;
    };
    struct Gate {
        Duration reply_delay{};
        bool half_duplex = false;
        std::optional<int> fixed_address;
        Time busy_until{};  // answering, a half-duplex gate hears nothing
        int silent = 0;
        int refusing = 0;
        int powered_off = 0;
        std::optional<Owned<Duration>> late;
        std::optional<Owned<int>> reply_address;
        std::optional<Owned<std::pair<unsigned, unsigned char>>> corrupting;
    };
    // Bytes on the wire: a frame of the controller's (which comes back as
    // its echo with local echo) or a gate's reply.
    struct Transmission {
        tools::Bytes bytes;
        int sender = 0;           // the gate; 0 for a frame
        std::uint64_t frame = 0;  // its number, or the one a reply answers
        unsigned value = 0;       // a reply's: the value its frame commanded
        Time start{};
        Time end{};
        bool collided = false;  // another transmission overlapped it
        bool damaged = false;   // a byte of it was garbled for that
        bool alone = false;     // no bytes came shortly before its first
    };
    using OnWire = std::shared_ptr<Transmission>;

    gate::LinkRead read(std::uint64_t generation, unsigned char* buffer, std::size_t size);
    bool input_waiting(std::uint64_t generation) const {
        return generation == generation_ && !readable_.empty();
    }
    int write(std::uint64_t generation, const unsigned char* data, std::size_t size);
    void discard_readable();
    void hear(const OnWire& frame);
    unsigned char carried_address(const Gate& gate, unsigned char own) const;
    // When gate's answer to a frame begun at `frame_start` and heard now
    // begins.
    Time answer_start(const Gate& gate, Time frame_start);
    // Puts `bytes` on the wire from `start`, colliding with whatever else is
    // on it then; `readable`: they come up to the controller, in pieces.
    OnWire transmit(tools::Bytes bytes, int sender, Time start, bool readable);
    void piece_arrives(const OnWire& transmission, std::size_t from, std::size_t to);
    void reply_arrived(const Transmission& reply);

    Timeline& timeline_;
    Checker& checker_;
    Random& lateness_;
    const Settings& settings_;
    // Bytes this far apart are not taken together by the loop's framer.
    const Duration apart_;
    gatesim::GateBank bank_;
    std::map<int, Gate> gates_;
    int unplugged_ = 0;
    bool dead_ = false;
    // Every unplugging ends the links opened before it.
    std::uint64_t generation_ = 0;
    std::uint64_t frames_ = 0;  // written
    tools::Bytes readable_;
    // Where in the stream of bytes made readable each reply with a good
    // checksum ends, and its status word, until it is read.
    std::deque<std::pair<std::uint64_t, std::uint16_t>> reply_ends_;
    std::uint64_t bytes_arrived_ = 0;
    std::uint64_t bytes_read_ = 0;
    Time last_activity_;
    Time last_arrival_{};
    bool last_was_echo_ = false;
    std::vector<OnWire> on_wire_;  // not over yet
    std::map<int, unsigned short> last_codes_;
};

}  // namespace simulation
