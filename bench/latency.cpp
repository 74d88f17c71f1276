#include "bench/latency.h"

#include <stdexcept>
#include <string>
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
// Lets the program finish the work of one request before the next comes, as
// the service would between requests in the field.
constexpr milliseconds kBetweenRequests{2};
const char* const kReferenceTopic = "bench/reference/control";

struct Colour {
    const char* text;
    int value;
};
constexpr Colour kColours[] = {{"green", 1}, {"red", 3}};

// A program that turns control requests on `topic` into frames on `bus`.
struct Target {
    const char* name;
    const char* topic;
    BusWatch& bus;
    LatencySeries& series;
};

bool is_command(const Bytes& bytes, int value) {
    const gate::CommandFrame frame = gate::build_command_frame(1, value);
    return Bytes(frame.begin(), frame.end()) == bytes;
}

std::optional<BusWatch::Frame> next_frame(const Target& target, milliseconds timeout) {
    return target.bus.next(gate::kCommandFrameSize, timeout);
}

// Publishes until the program obeys, since it subscribes only once connected.
void wait_until_obeyed(mqtt_test::Observer& observer, const Target& target) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        observer.publish(target.topic, control_request("green"));
        const std::optional<BusWatch::Frame> frame = next_frame(target, milliseconds(300));
        if (frame && is_command(frame->bytes, 1)) {
            target.bus.drain(kQuiet);
            return;
        }
    }
    throw std::runtime_error(std::string(target.name) + " never obeyed a control request");
}

// Publishes one request for `colour` to `target` and waits for its frame. A
// lost or wrong frame always counts; the time only when `timed`.
void time_request(mqtt_test::Observer& observer, const Target& target, const Colour& colour,
                  bool timed) {
    const Clock::time_point published = Clock::now();
    observer.publish(target.topic, control_request(colour.text));
    const std::optional<BusWatch::Frame> frame = next_frame(target, kFrameWait);
    if (!frame) {
        ++target.series.lost;
    } else if (!is_command(frame->bytes, colour.value)) {
        ++target.series.wrong;
        target.bus.drain(kQuiet);
    } else if (timed) {
        target.series.ms.push_back(
            std::chrono::duration<double, std::milli>(frame->first_byte - published).count());
    }
}

}  // namespace

LatencyResult measure_request_latency(int requests) {
    testsupport::MosquittoBroker broker;
    BusWatch service_bus;
    BusWatch reference_bus;
    // No gate answers here, so no resend by time may put frames of its own
    // on the bus during the run.
    Service service(broker, service_bus.path(), kGates, {{"response_timeout_ms", 3600000}});
    ReferenceSubscriber reference(broker, kReferenceTopic, reference_bus.path());
    mqtt_test::Observer observer(broker.port(), broker.user(), broker.password());

    LatencyResult result;
    const Target targets[] = {
        {"the service", kControlTopic, service_bus, result.service},
        {"the reference subscriber", kReferenceTopic, reference_bus, result.reference},
    };
    for (const Target& target : targets) {
        wait_until_obeyed(observer, target);
    }
    for (int i = 0; i < kWarmUp + requests; ++i) {
        for (const Target& target : targets) {
            time_request(observer, target, kColours[i % 2], i >= kWarmUp);
            std::this_thread::sleep_for(kBetweenRequests);
        }
    }
    result.peak_kib = peak_resident_kib(service.pid());
    service.stop();
    return result;
}

}  // namespace bench
