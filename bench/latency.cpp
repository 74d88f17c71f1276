#include "bench/latency.h"

#include <stdexcept>
#include <string>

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
// A bus silent this long after its last reply is idle: more than ten times
// t3.5 at 9600 bit/s, the time the program takes to accept a reply. It is
// also the spacing of the requests to either program.
constexpr milliseconds kQuiet{50};
// Longer than the service's response time-out (500 ms, the default), after
// which it sends a command again.
constexpr milliseconds kPastResponseTimeout{1000};
// A 32-gate sweep takes about 0.8 s.
constexpr milliseconds kSweepWait{10000};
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
    testsupport::ChildProcess& process;
    LatencySeries& series;
};

bool is_command(const Bytes& bytes, int value) {
    const gate::CommandFrame frame = gate::build_command_frame(1, value);
    return Bytes(frame.begin(), frame.end()) == bytes;
}

std::optional<BusWatch::Frame> next_frame(const Target& target, milliseconds timeout) {
    return target.bus.next(gate::kCommandFrameSize, timeout);
}

std::size_t error_text_size(const Target& target) {
    return target.process.stderr_text().size();
}

void settle(const Target& target, milliseconds quiet) {
    if (!target.bus.settle(quiet, kSweepWait)) {
        throw std::runtime_error("a sweep of " + std::string(target.name) + " did not end");
    }
}

// Waits until the sweep of a request is over, every command answered and the
// bus idle for kQuiet, and drops its frames. A reply that the program found
// faulty (a split or damaged one: a line on its standard error since
// `error_size`) was answered on the wire but leaves its exchange waiting for
// the response time-out and a resend: then the bus must stay idle past that
// too.
void wait_until_idle(const Target& target, std::size_t error_size) {
    settle(target, kQuiet);
    if (error_text_size(target) != error_size) {
        ++target.series.faulty_sweeps;
        settle(target, kPastResponseTimeout);
    }
}

// Publishes until the program obeys, since it subscribes only once connected;
// then waits past a response time-out, as the start-up's lines on standard
// error tell nothing about the replies.
void wait_until_obeyed(mqtt_test::Observer& observer, const Target& target) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        target.bus.expect_sweep();
        observer.publish(target.topic, control_request("green"));
        const std::optional<BusWatch::Frame> frame = next_frame(target, milliseconds(300));
        if (frame && is_command(frame->bytes, 1)) {
            settle(target, kPastResponseTimeout);
            return;
        }
    }
    throw std::runtime_error(std::string(target.name) + " never obeyed a control request");
}

// Publishes one request for `colour` to `target` on an idle bus and waits for
// its frame. A lost or wrong frame always counts; the time only when `timed`.
// Returns once the request's sweep is over.
void time_request(mqtt_test::Observer& observer, const Target& target, const Colour& colour,
                  bool timed) {
    const std::size_t error_size = error_text_size(target);
    target.bus.expect_sweep();
    const Clock::time_point published = Clock::now();
    observer.publish(target.topic, control_request(colour.text));
    const std::optional<BusWatch::Frame> frame = next_frame(target, kFrameWait);
    if (!frame) {
        ++target.series.lost;
    } else if (!is_command(frame->bytes, colour.value)) {
        ++target.series.wrong;
    } else if (timed) {
        target.series.ms.push_back(
            std::chrono::duration<double, std::milli>(frame->first_byte - published).count());
    }
    wait_until_idle(target, error_size);
}

}  // namespace

LatencyResult measure_request_latency(int requests, Transport transport) {
    testsupport::MosquittoBroker::Options options;
    options.tls = transport == Transport::kTls;
    testsupport::MosquittoBroker broker(options);
    GateSim gates(kGates);
    BusWatch service_bus(gates.path(), kGates);
    BusWatch reference_bus;
    Service service(broker, service_bus.path(), kGates);
    ReferenceSubscriber reference(broker, kReferenceTopic, reference_bus.path());
    mqtt_test::ObserverTls tls;
    if (broker.tls()) {
        tls.ca_file = broker.pki().ca_cert;
    }
    mqtt_test::Observer observer(broker.port(), broker.user(), broker.password(), tls);

    LatencyResult result;
    const Target targets[] = {
        {"the service", kControlTopic, service_bus, service.process(), result.service},
        {"the reference subscriber", kReferenceTopic, reference_bus, reference.process(),
         result.reference},
    };
    for (const Target& target : targets) {
        wait_until_obeyed(observer, target);
    }
    for (int i = 0; i < kWarmUp + requests; ++i) {
        for (const Target& target : targets) {
            time_request(observer, target, kColours[i % 2], i >= kWarmUp);
        }
    }
    result.peak_kib = peak_resident_kib(service.pid());
    service.stop();
    return result;
}

}  // namespace bench
