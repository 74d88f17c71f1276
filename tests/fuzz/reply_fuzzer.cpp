// Gate replies handed to the controller: bytes arrive in pieces, at moments
// that the input chooses, and go through the reply framer, the checks and the
// command queue as in a pass of the polling loop. The controller answers on a
// bus whose frames are checked after every input.
//
// Input: one byte whose lowest bit turns on "local_echo", then pieces, each
// a length byte, a pause byte (the silence after the piece, in steps of
// 250 us: 17 is past t3.5, 80 past the frame time-out) and that many bytes of
// bus input (fewer when the input ends first).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_bus.h"
#include "gate/bus_timing.h"
#include "gate/reply_framer.h"

namespace {

constexpr auto kPauseStep = std::chrono::microseconds(250);

class Passes {
  public:
    Passes(fuzzbus::FrameBus& bus, bool local_echo)
        : bus_(bus),
          controller_(bus.controller(local_echo)),
          framer_(gate::inter_frame_gap(gate::kBusBaud), fuzzbus::kFrameTimeout) {}

    // The bytes as reads of the port deliver them: at most what the framer
    // has room for at a time, each read followed by the pass's reply step.
    void arrive(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min(count, framer_.space_left());
            std::memcpy(framer_.space(), bytes, n);
            framer_.appended(n, now_);
            step();
            bytes += n;
            count -= n;
        }
    }

    void pause(gate::Clock::duration silence) {
        now_ += silence;
        step();
    }

    const fuzzbus::Bytes& written() const { return written_; }

  private:
    void step() {
        controller_->take_reply(framer_, now_, relay_code_);
        const fuzzbus::Bytes sent = bus_.take_written();
        written_.insert(written_.end(), sent.begin(), sent.end());
    }

    fuzzbus::FrameBus& bus_;
    std::unique_ptr<BarrierGateControl> controller_;
    gate::ReplyFramer framer_;
    gate::Clock::time_point now_ = gate::Clock::now();
    unsigned short relay_code_ = 0;
    fuzzbus::Bytes written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzbus::FrameBus bus;
    if (size == 0) {
        return 0;
    }
    Passes passes(bus, (data[0] & 1U) != 0);
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 2);
        const auto silence = data[at + 1] * kPauseStep;
        passes.arrive(data + at + 2, length);
        passes.pause(silence);
        at += 2 + length;
    }
    passes.pause(fuzzbus::kFrameTimeout);
    fuzzbus::check_frames(passes.written());
    return 0;
}
