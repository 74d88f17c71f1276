#include "bench/latency.h"

#include <stdexcept>
#include <thread>

#include "bench/bus_watch.h"
#include "bench/proc_stat.h"
#include "bench/rig.h"
#include "gate/command_frame.h"
#include "mqtt/mqtt_test_support.h"

namespace bench {

namespace {

using std::chrono::milliseconds;

constexpr int kGates = 32;
constexpr int kWarmUp = 20;
constexpr milliseconds kFrameWait{2000};
constexpr milliseconds kQuiet{50};
// Lets the service finish the lines of one request before the next comes, as
// it would between requests in the field.
constexpr milliseconds kBetweenRequests{2};

struct Colour {
    const char* text;
    int value;
};
constexpr Colour kColours[] = {{"green", 1}, {"red", 3}};

bool is_command(const Bytes& bytes, int value) {
    const gate::CommandFrame frame = gate::build_command_frame(1, value);
    return Bytes(frame.begin(), frame.end()) == bytes;
}

// Publishes until the service obeys, since it subscribes only once connected.
void wait_until_obeyed(mqtt_test::Observer& observer, BusWatch& bus) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        observer.publish(kControlTopic, control_request("green"));
        const std::optional<BusWatch::Frame> frame = bus.next(8, milliseconds(300));
        if (frame && is_command(frame->bytes, 1)) {
            bus.drain(kQuiet);
            return;
        }
    }
    throw std::runtime_error("the service never obeyed a control request");
}

}  // namespace

LatencyResult measure_request_latency(int requests) {
    testsupport::MosquittoBroker broker;
    BusWatch bus;
    // No gate answers here, so no resend by time may put frames of its own
    // on the bus during the run.
    Service service(broker, bus.path(), kGates, {{"response_timeout_ms", 3600000}});
    mqtt_test::Observer observer(broker.port(), broker.user(), broker.password());
    wait_until_obeyed(observer, bus);

    LatencyResult result;
    for (int i = 0; i < kWarmUp + requests; ++i) {
        const Colour& colour = kColours[i % 2];
        const Clock::time_point published = Clock::now();
        observer.publish(kControlTopic, control_request(colour.text));
        const std::optional<BusWatch::Frame> frame = bus.next(8, kFrameWait);
        if (!frame) {
            ++result.lost;
        } else if (!is_command(frame->bytes, colour.value)) {
            ++result.wrong;
            bus.drain(kQuiet);
        } else if (i >= kWarmUp) {
            result.ms.push_back(
                std::chrono::duration<double, std::milli>(frame->first_byte - published).count());
        }
        std::this_thread::sleep_for(kBetweenRequests);
    }
    result.peak_kib = peak_resident_kib(service.pid());
    service.stop();
    return result;
}

}  // namespace bench
