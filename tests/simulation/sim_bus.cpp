/*
 * Carries bytes between the controller and the simulated gates, as events on one timeline. A write
 * puts a frame on the wire through transmit; when its last byte is out, hear lets the addressed
 * gate act and sends the reply through transmit too. What the controller can see lands piece by
 * piece in readable_, where read takes it and tells the checker which replies have been read to
 * their end. Links and scheduled events carry the generation_ they began with, so those from
 * before an unplugging find themselves outdated.
 */
#include "simulation/sim_bus.h"

#include <algorithm>
#include <cerrno>

#include "sim/frames.h"
#include "simulation/wire.h"
#include "support/gate_frames.h"

namespace simulation {

namespace {
const char* const kHangUp = "hang-up";
}  // namespace

// A link stays with the device as it was when it was opened: once the device
// is unplugged, it is lost for good.
class SimBus::Link : public gate::BusLink {
  public:
    Link(SimBus& bus, std::uint64_t generation) : bus_(bus), generation_(generation) {}

    gate::LinkRead read_waiting(unsigned char* buffer, std::size_t size) override {
        return bus_.read(generation_, buffer, size);
    }
    bool input_waiting() override { return bus_.input_waiting(generation_); }
    int write_frame(const unsigned char* data, std::size_t size) override {
        return bus_.write(generation_, data, size);
    }
    // A link holds nothing of the device's, so closing it changes nothing in the bus: bytes still
    // readable stay until they are read, or until open or unplug discards them.
    void close() override {}

  private:
    // The bus must outlive the links it hands out, although callers share their ownership.
    SimBus& bus_;
    const std::uint64_t generation_;
};

// apart_ adds one tick to the frame time-out, the inter-frame gap and twice the wake slack. The
// settings must give a reply delay for each gate, as at() throws without one; half_duplex and
// fixed_address name just the gates they concern.
SimBus::SimBus(Timeline& timeline, Checker& checker, Random& lateness, const Settings& settings)
    : timeline_(timeline),
      checker_(checker),
      lateness_(lateness),
      settings_(settings),
      apart_(std::chrono::milliseconds(settings.frame_timeout_ms) + kInterFrameGap +
             2 * settings.wake_slack + Duration(1)),
      last_activity_(timeline.now()) {
    for (const auto& gate : settings.gates) {
        Gate& simulated = gates_[gate.first];
        simulated.reply_delay = settings.reply_delay.at(gate.first);
        simulated.half_duplex = settings.half_duplex.count(gate.first) != 0;
        const auto fixed = settings.fixed_address.find(gate.first);
        if (fixed != settings.fixed_address.end()) {
            simulated.fixed_address = fixed->second;
        }
    }
}

std::shared_ptr<gate::BusLink> SimBus::open(bool) {
    if (unplugged_ > 0) {
        return nullptr;
    }
    discard_readable();  // as the real device's set-up flushes its input
    checker_.link_opened(timeline_.now());
    return std::make_shared<Link>(*this, generation_);
}

// Unpluggings may overlap, so they are counted. With two under way the second changes only the
// count, and the first plug_in takes it from 2 to 1, with open still failing.
void SimBus::unplug() {
    if (unplugged_++ > 0) {
        return;
    }
    ++generation_;
    discard_readable();
    checker_.link_lost(timeline_.now());
}

// The stream positions are never set back. With 20 bytes arrived and 13 read, both counts stand at
// 20 afterwards, so a reply in the next 5 bytes ends at 25 as reply_ends_ expects. Replies dropped
// here are not reported as read.
void SimBus::discard_readable() {
    readable_.clear();
    reply_ends_.clear();
    bytes_read_ = bytes_arrived_;
}

// generation_ stays as unplug left it, so earlier links remain lost and the controller has to open
// a new one. Each call pairs with one unplug.
void SimBus::plug_in() {
    --unplugged_;
}

gate::LinkRead SimBus::read(std::uint64_t generation, unsigned char* buffer, std::size_t size) {
    gate::LinkRead got;
    if (generation != generation_) {
        got.lost = kHangUp;
        return got;
    }
    got.count = std::min(size, readable_.size());
    std::copy(readable_.begin(), readable_.begin() + static_cast<long>(got.count), buffer);
    readable_.erase(readable_.begin(), readable_.begin() + static_cast<long>(got.count));
    bytes_read_ += got.count;
    // A reply counts as read once its last byte is taken, however many reads that needs. One
    // ending at position 25 is not reported by a read that stops at 20, but by the one that
    // reaches 25; a single read may finish several.
    while (!reply_ends_.empty() && reply_ends_.front().first <= bytes_read_) {
        checker_.reply_read(timeline_.now(), reply_ends_.front().second);
        reply_ends_.pop_front();
    }
    return got;
}

// A dead service gets 0, as for a written frame, but nothing is sent or recorded. A write on an
// outdated link is shown to the checker with frame number 0, which no frame on the wire has since
// numbers start at 1, and then fails with EIO. The frame must have at least one byte, its address.
int SimBus::write(std::uint64_t generation, const unsigned char* data, std::size_t size) {
    if (dead_) {
        return 0;
    }
    const bool on_wire = generation == generation_;
    const std::uint64_t number = ++frames_;
    checker_.frame_written(timeline_.now(), data, size, on_wire ? number : 0);
    if (!on_wire) {
        return EIO;
    }
    const OnWire frame =
        transmit(tools::Bytes(data, data + size), 0, timeline_.now(), settings_.local_echo);
    frame->frame = number;
    const int address = data[0];
    // Whether the frame collided is known only at its end, as another transmission may still start
    // during it. The shared record lets this event see a mark that was set later.
    timeline_.at(frame->end, [this, generation, frame, address] {
        if (generation != generation_) {
            return;
        }
        if (frame->collided) {
            checker_.collision(timeline_.now(), address);
        }
        hear(frame);
    });
    return 0;
}

void SimBus::hear(const OnWire& frame) {
    // The collision mark has to be tested besides the bytes: without local echo no piece of a
    // frame arrives, so its bytes are never garbled.
    if (frame->collided || frame->bytes.size() != gatesim::kCommandSize ||
        !gatesim::is_command(frame->bytes.data())) {
        return;
    }
    const gatesim::Command command = gatesim::decode_command(frame->bytes.data());
    const auto found = gates_.find(command.address);
    if (found == gates_.end()) {
        return;
    }
    Gate& gate = found->second;
    if (gate.powered_off > 0 || gate.silent > 0) {
        return;
    }
    // Times are compared at the command's last byte. The gate is busy from hearing a command to
    // the end of its answer, its reply delay included; a command that ends exactly at busy_until
    // is heard.
    if (gate.half_duplex && timeline_.now() < gate.busy_until) {
        checker_.unheard(timeline_.now(), command.address);
        return;
    }
    const unsigned char own = command.address;
    tools::Bytes reply;
    // A refusing gate never passes the command to the bank, so its value stays and the checker is
    // not told of a new one.
    if (gate.refusing > 0) {
        reply = gatesim::refusal_reply(carried_address(gate, own), bank_.settled_status(own));
    } else {
        reply =
            gatesim::status_reply(carried_address(gate, own), bank_.command(own, command.value));
        checker_.gate_holds(timeline_.now(), own, command.value);
    }
    // The byte is changed after the gate has carried out the command, so the gate can hold the new
    // value while its reply is spoilt. The byte's index must lie within the reply.
    if (gate.corrupting) {
        reply[gate.corrupting->value.first] ^= gate.corrupting->value.second;
    }
    const OnWire answer = transmit(reply, own, answer_start(gate, frame->start), true);
    answer->frame = frame->frame;
    answer->value = command.value;
    gate.busy_until = answer->end;
}

// A misaddressing fault goes before the gate's fixed address, and that before its own.
unsigned char SimBus::carried_address(const Gate& gate, unsigned char own) const {
    if (gate.reply_address) {
        return static_cast<unsigned char>(gate.reply_address->value);
    }
    return static_cast<unsigned char>(gate.fixed_address.value_or(own));
}

// A late gate's last byte comes past the response time-out, counted from the
// frame's start, by a random amount up to its fault's.
Time SimBus::answer_start(const Gate& gate, Time frame_start) {
    const Time early = timeline_.now() + gate.reply_delay;
    if (!gate.late) {
        return early;
    }
    // With a time-out of 100 ms, a fault of 150 ms and a draw of 20 ms, the last byte comes 120 ms
    // after the frame's start; the wire time is taken off to find the first. The fault's time must
    // exceed the time-out. The answer still never begins before the gate's normal delay is over.
    const Duration timeout = std::chrono::milliseconds(settings_.response_timeout_ms);
    const Duration past = lateness_.between(Duration(1), gate.late->value - timeout);
    return std::max(early, frame_start + timeout + past - wire_time(kReplyBytes));
}

SimBus::OnWire SimBus::transmit(tools::Bytes bytes, int sender, Time start, bool readable) {
    const auto transmission = std::make_shared<Transmission>();
    transmission->bytes = std::move(bytes);
    transmission->sender = sender;
    transmission->start = start;
    transmission->end = start + wire_time(transmission->bytes.size());
    const Time now = timeline_.now();
    // Transmissions that ended before now cannot overlap one that starts now or later. One ending
    // exactly now is kept, but the strict comparison below lets the next begin at that moment
    // without a collision.
    on_wire_.erase(std::remove_if(on_wire_.begin(), on_wire_.end(),
                                  [now](const OnWire& other) { return other->end < now; }),
                   on_wire_.end());
    for (const OnWire& other : on_wire_) {
        if (other->start < transmission->end && start < other->end) {
            other->collided = true;
            transmission->collided = true;
        }
    }
    on_wire_.push_back(transmission);
    last_activity_ = std::max(last_activity_, transmission->end);
    if (!readable) {
        return transmission;
    }
    const std::size_t size = transmission->bytes.size();
    const auto pieces = static_cast<std::size_t>(settings_.reply_pieces);
    // Rounded up, so the last piece may be shorter and there may be fewer pieces than asked: 7
    // bytes in 3 pieces go as 3, 3 and 1, while 8 bytes in 5 pieces go as four of 2. The setting
    // must be at least 1.
    const std::size_t piece = (size + pieces - 1) / pieces;
    const std::uint64_t generation = generation_;
    for (std::size_t from = 0; from < size; from += piece) {
        const std::size_t to = std::min(size, from + piece);
        timeline_.at(start + wire_time(to), [this, transmission, generation, from, to] {
            if (generation == generation_) {
                piece_arrives(transmission, from, to);
            }
        });
    }
    return transmission;
}

// A collision garbles one byte of the first piece that arrives after it.
void SimBus::piece_arrives(const OnWire& transmission, std::size_t from, std::size_t to) {
    tools::Bytes& bytes = transmission->bytes;
    // damaged keeps the garbling to one byte, as a second change could restore it. Only replies
    // are reported here; write reports a frame's collision at its end, with or without echo.
    if (transmission->collided && !transmission->damaged) {
        bytes[from] ^= 0xFF;
        transmission->damaged = true;
        if (transmission->sender != 0) {
            checker_.collision(timeline_.now(), transmission->sender);
        }
    }
    // Judged at the first piece only, before last_arrival_ moves on. A reply close behind an echo
    // that came alone still counts as alone; one close behind another reply does not.
    if (from == 0) {
        transmission->alone = last_was_echo_ || timeline_.now() - last_arrival_ > apart_;
    }
    last_arrival_ = timeline_.now();
    // An echo is taken by itself only when it came alone.
    last_was_echo_ = transmission->sender == 0 && transmission->alone;
    readable_.insert(readable_.end(), bytes.begin() + static_cast<long>(from),
                     bytes.begin() + static_cast<long>(to));
    bytes_arrived_ += to - from;
    // The count above must already include this piece, because reply_arrived records it as the
    // reply's end.
    if (to == bytes.size() && transmission->sender != 0) {
        reply_arrived(*transmission);
    }
}

void SimBus::reply_arrived(const Transmission& reply) {
    const tools::Bytes& bytes = reply.bytes;
    // The last two bytes are the checksum. It is worked out again over the bytes as they arrived,
    // so garbling and corruption both show here.
    const tools::Bytes body(bytes.begin(), bytes.end() - 2);
    if (testsupport::with_crc(body) != bytes) {
        return;  // no reply the controller can take
    }
    WireReply fact;
    fact.address = bytes[0];
    fact.sender = reply.sender;
    fact.status = bytes[1] == gatesim::kReadHoldingRegisters;
    fact.answers = reply.frame;
    fact.value = reply.value;
    fact.began = reply.start;
    // The two bytes before the checksum, high byte first: 0x01 and 0x02 give 0x0102.
    const auto code =
        static_cast<std::uint16_t>(bytes[bytes.size() - 4] << 8 | bytes[bytes.size() - 3]);
    checker_.good_reply_on_wire(timeline_.now(), fact);
    const bool alone = reply.alone;
    const Time arrived = timeline_.now();
    // A device gone meanwhile took the reply with it.
    const std::uint64_t generation = generation_;
    // Whether bytes follow too closely is known only after apart_ has passed, so the verdict
    // waits. Any later piece moves last_arrival_ away from `arrived`.
    timeline_.after(apart_, [this, fact, alone, arrived, generation] {
        checker_.good_reply_settled(timeline_.now(), fact,
                                    alone && last_arrival_ == arrived && generation == generation_);
    });
    reply_ends_.emplace_back(bytes_arrived_, code);
    if (fact.status && (fact.address == fact.sender || !settings_.check_reply_address)) {
        last_codes_[reply.sender] = code;
    }
}

// Faults of one gate may overlap. Those without a value are counted; those with one keep the
// latest value and the id of the fault that set it. An address without a gate makes at() throw.
void SimBus::begin(const GateFault& fault, std::uint64_t id) {
    Gate& gate = gates_.at(fault.address);
    switch (fault.kind) {
        case GateFaultKind::kSilent:
            ++gate.silent;
            break;
        case GateFaultKind::kRefusing:
            ++gate.refusing;
            break;
        case GateFaultKind::kLate:
            gate.late = Owned<Duration>{id, fault.late_by};
            break;
        case GateFaultKind::kMisaddressed:
            gate.reply_address = Owned<int>{id, fault.reply_address};
            break;
        case GateFaultKind::kCorrupting:
            gate.corrupting = Owned<std::pair<unsigned, unsigned char>>{
                id, {fault.corrupt_byte, fault.corrupt_mask}};
            break;
        case GateFaultKind::kPowerCycled:
            ++gate.powered_off;
            bank_.forget(static_cast<unsigned char>(fault.address));
            checker_.gate_powered_off(timeline_.now(), fault.address);
            break;
    }
}

void SimBus::end(const GateFault& fault, std::uint64_t id) {
    Gate& gate = gates_.at(fault.address);
    // Clears a value only for the fault that set it: if late fault 1 was replaced by late fault 2,
    // the end of 1 leaves the delay of 2 in force.
    const auto clear = [id](auto& owned) {
        if (owned && owned->fault == id) {
            owned.reset();
        }
    };
    switch (fault.kind) {
        case GateFaultKind::kSilent:
            --gate.silent;
            break;
        case GateFaultKind::kRefusing:
            --gate.refusing;
            break;
        case GateFaultKind::kLate:
            clear(gate.late);
            break;
        case GateFaultKind::kMisaddressed:
            clear(gate.reply_address);
            break;
        case GateFaultKind::kCorrupting:
            clear(gate.corrupting);
            break;
        case GateFaultKind::kPowerCycled:
            --gate.powered_off;
            break;
    }
}

// Taken from the bank and not from replies, so a command that a gate carried out counts even when
// its reply was lost.
std::map<int, unsigned> SimBus::held() const {
    std::map<int, unsigned> held;
    for (const auto& gate : settings_.gates) {
        held[gate.first] = bank_.value(static_cast<unsigned char>(gate.first));
    }
    return held;
}

}  // namespace simulation
