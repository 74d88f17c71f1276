// Control-request payloads into the controller, exactly as the MQTT client
// hands them over. Whatever a payload holds, the controller must neither
// crash nor throw, and send no more on its bus than the first gate's command
// for the new colour (after the command of its initial colour).
#include <cstddef>
#include <cstdint>

#include "fuzz_bus.h"
#include "gate/command_frame.h"

namespace {
constexpr std::size_t kMostFrames = 2;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzbus::FrameBus bus;
    fuzzbus::Bytes written;
    {
        const auto controller = bus.controller(false);
        controller->on_control_request(std::vector<unsigned char>(data, data + size));
        written = bus.take_written();
    }
    if (written.size() > kMostFrames * gate::kCommandFrameSize) {
        fuzzbus::fail("one request sent more than one command");
    }
    fuzzbus::check_frames(written);
    return 0;
}
