/*
 * Measures how a fleet recovers from a kill of its brokers, with the moment of the kill as the
 * zero of its times. It first connects to the restarted broker and sends a retained red request to
 * the controllers, then waits for the sweeps to end or the patience to run out. Only after that
 * does it read the brokers' logs, the kernel's overflow counter and the brokers' CPU, so these
 * cover the whole recovery. The print functions each write one part of the report and share
 * nothing but the fleet, the round and the kill time.
 */
#include <algorithm>
#include <optional>

#include "bench/broker_log.h"
#include "bench/fleet_phases.h"
#include "bench/fleet_report.h"
#include "bench/fleet_requests.h"
#include "bench/listen_overflows.h"
#include "bench/proc_stat.h"
#include "bench/table.h"

namespace bench {

namespace {

// Bounds both the wait for a broker that takes connections and the later wait for
// acknowledgements.
constexpr std::chrono::seconds kConnectPatience{10};
constexpr std::chrono::seconds kObeyPatience{90};
constexpr std::chrono::milliseconds kStormWindow{100};
const char* const kBridgeClientId = "fleet-bridge";

std::string after_kill(WallTime killed, WallTime moment) {
    return fixed(seconds_between(killed, moment), 3) + " s";
}

// The connections of all brokers from `since` on, in order.
std::vector<Connection> all_connections(const Fleet& fleet, WallTime since) {
    std::vector<Connection> all;
    for (const FleetBroker& broker : fleet.brokers) {
        const std::vector<Connection> some =
            connections_after(read_stamped_log(broker.log()), since);
        all.insert(all.end(), some.begin(), some.end());
    }
    // Each broker has its own log, so their connections have to be merged by time. The report
    // takes the first and last entries as the earliest and latest.
    std::sort(all.begin(), all.end(),
              [](const Connection& a, const Connection& b) { return a.at < b.at; });
    return all;
}

void print_brokers_back(const Fleet& fleet, WallTime killed, std::ostream& out) {
    for (std::size_t index = 0; index < fleet.brokers.size(); ++index) {
        const std::optional<WallTime> start =
            start_after(read_stamped_log(fleet.brokers[index].log()), killed);
        out << "  broker " << index + 1 << " starting after "
            << (start ? after_kill(killed, *start) : std::string("(not in its log)")) << '\n';
    }
}

// Sorts the connections after the kill into the bridge, known by its client id, and the
// controllers, known by the user name of the first controller. Connections that fit neither are
// left out. It counts connections, not controllers: one that connected twice counts twice.
void print_reconnections(const Fleet& fleet, WallTime killed, std::ostream& out) {
    const std::vector<Connection> connections = all_connections(fleet, killed);
    std::vector<WallTime> controllers;
    for (const Connection& connection : connections) {
        if (connection.client_id == kBridgeClientId) {
            out << "  the bridge connected after " << after_kill(killed, connection.at) << '\n';
        } else if (connection.user == fleet.controllers.front().user) {
            controllers.push_back(connection.at);
        }
    }
    out << "  controllers connected again: " << controllers.size() << " connections";
    if (!controllers.empty()) {
        out << ", the first after " << after_kill(killed, controllers.front())
            << ", the last after " << after_kill(killed, controllers.back());
    }
    out << '\n';
    // Finds the tightest crowd of reconnections. With connections at 1.00, 1.05, 1.08 and 1.50 s,
    // the densest 100 ms hold three, from 1.00 s on.
    const Burst storm = densest_window(controllers, kStormWindow);
    if (storm.count > 0) {
        out << "  at most " << storm.count << " connections accepted in any "
            << kStormWindow.count() << " ms (from " << after_kill(killed, storm.from) << " on)\n";
    }
}

// The spread covers only controllers that replied; the others appear as a number on a line of
// their own. front() needs at least one request, which read_fleet ensures by refusing a fleet
// without controllers.
void print_obedience(const Round& round, WallTime killed, std::ostream& out) {
    std::vector<double> seconds;
    for (const std::optional<WallTime>& answered : round.answered) {
        if (answered) {
            seconds.push_back(seconds_between(killed, *answered));
        }
    }
    out << "  every controller obeyed a request (retained, published after "
        << after_kill(killed, round.published.front())
        << "), its gate 4 replied after: " << spread_text(seconds, "s", 3) << '\n';
    if (round.unanswered() > 0) {
        out << "  " << round.unanswered() << " controllers did not obey within "
            << kObeyPatience.count() << " s\n";
    }
}

void print_listen_overflows(std::optional<unsigned long long> before, std::ostream& out) {
    const std::optional<unsigned long long> after = listen_overflows();
    // The counter only grows, so the difference is what this run saw: 12 before and 15 after print
    // 3. If either reading failed, the line is omitted rather than guessed.
    if (before && after) {
        out << "  accept queues found full meanwhile: " << *after - *before
            << " times (TcpExt ListenOverflows, every listener of the machine)\n";
    }
}

void print_broker_cost(const Fleet& fleet, std::ostream& out) {
    for (std::size_t index = 0; index < fleet.brokers.size(); ++index) {
        // No earlier reading is subtracted: the brokers are new processes since the kill, so their
        // totals are the cost of the recovery.
        const std::optional<CpuTime> cpu = cpu_time(fleet.brokers[index].pid);
        const std::optional<long> peak = peak_resident_kib(fleet.brokers[index].pid);
        out << "  broker " << index + 1 << " from its start to here: ";
        if (cpu && peak) {
            out << "CPU " << fixed(cpu->scheduled_seconds * 1000.0, 1) << " ms, VmHWM "
                << mib_text(*peak) << '\n';
        } else {
            out << "gone\n";
        }
    }
}

}  // namespace

void measure_restart(const Fleet& fleet, std::ostream& out) {
    const WallTime killed = read_restart_moment(fleet.dir);
    const std::optional<unsigned long long> overflows = listen_overflows();
    // Must be opened before the requests go out, because the watch starts at the present end of
    // each log and would miss replies already written.
    GateLogWatch logs(gate_sim_logs(fleet));
    // Returns only once the broker has accepted the meter, trying again while the port is still
    // closed.
    FleetPublisher publisher(fleet.port, fleet.user, fleet.password, kConnectPatience);
    const Round round =
        request_everywhere(fleet, publisher, logs, Colour::kRed, true, kObeyPatience);
    // The result is not used: obedience is judged by the gate-sim logs, and a missing
    // acknowledgement does not stop the report.
    publisher.wait_acknowledged(kConnectPatience);

    out << "broker restart: killed (SIGKILL) and started again on the same port; from the "
           "kill:\n";
    print_brokers_back(fleet, killed, out);
    print_reconnections(fleet, killed, out);
    print_listen_overflows(overflows, out);
    print_obedience(round, killed, out);
    print_broker_cost(fleet, out);
}

}  // namespace bench
