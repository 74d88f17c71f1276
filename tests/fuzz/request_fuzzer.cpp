// Control-request payloads along their whole road in the service: as a
// message of the MQTT client on the control topic, through the client's
// dispatch and the control subscriber's handler into the controller, and
// through every line it writes. Whatever a payload holds, nothing may crash
// or throw, and the controller may send no more on its bus than the first
// gate's command for the new colour (after the command of its initial
// colour).
#include <mosquitto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_bus.h"
#include "gate/command_frame.h"
#include "mqtt_dataio/client.h"

namespace {
constexpr std::size_t kMostFrames = 2;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbus::FrameBus bus;
    fuzzbus::Bytes written;
    {
        const auto controller = bus.controller(false);
        std::vector<std::uint8_t> payload(data, data + size);
        mosquitto_message message{};
        message.topic = const_cast<char*>(fuzzbus::kControlTopic);
        message.payload = payload.data();
        message.payloadlen = static_cast<int>(payload.size());
        message.qos = 1;
        mqtt_dataio::client::on_message(nullptr, &mqtt_dataio::client::ins(), &message);
        written = bus.take_written();
    }
    if (written.size() > kMostFrames * gate::kCommandFrameSize) {
        fuzzbus::fail("one request sent more than one command");
    }
    fuzzbus::check_frames(written);
    return 0;
}
