// Gate replies handed to the controller's polling loop: bytes arrive on its
// bus in pieces, at moments that the input chooses, and go through the reply
// framer, the checks and the command queue. The controller answers on a bus
// whose frames are checked after every input.
//
// Input: one byte whose lowest bit turns on "local_echo", then pieces, each
// a length byte, a pause byte (the silence after the piece, in steps of
// 250 us: 17 is past t3.5, 80 past the frame time-out) and that many bytes of
// bus input (fewer when the input ends first).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_bus.h"

namespace {
constexpr auto kPauseStep = std::chrono::microseconds(250);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzzbus::FrameBus bus;
    const auto controller = bus.controller((data[0] & 1U) != 0);
    gate::Clock::duration silence{};
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 2);
        bus.arrive(silence, fuzzbus::Bytes(data + at + 2, data + at + 2 + length));
        silence = data[at + 1] * kPauseStep;
        at += 2 + length;
    }
    bus.run(*controller, silence + fuzzbus::kFrameTimeout);
    fuzzbus::check_frames(bus.take_written());
    return 0;
}
