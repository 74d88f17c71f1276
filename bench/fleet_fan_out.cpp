/*
 * Times how long a fleet of controllers takes to act on requests published to all of them
 * together. measure_fan_out starts watching the gate logs, connects a publisher, runs a warm-up
 * round that every controller must answer, pauses, and then runs the measured round. latencies_ms
 * pairs each publish time with the moment at the same index, and print_group writes the spreads
 * for the whole fleet and, with several brokers, for each side of the bridge.
 */
#include <functional>
#include <stdexcept>
#include <thread>

#include "bench/fleet_phases.h"
#include "bench/fleet_report.h"
#include "bench/fleet_requests.h"
#include "bench/table.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kConnectPatience{10};
constexpr std::chrono::seconds kWarmUpPatience{60};
constexpr std::chrono::seconds kReplyPatience{10};
// Lets every bus fall idle after the warm-up's sweeps.
constexpr std::chrono::milliseconds kSettle{500};

// The wire at 9600 bit/s, 8N1: 10 bits a character, and t3.5 of 11-bit
// characters, as gate-sim paces it.
constexpr int kGates = 4;
// 10 bits at 9600 bit/s take about 1.042 ms.
constexpr double kCharacterMs = 10 * 1000.0 / 9600;
// 3.5 characters of 11 bits are 38.5 bits, about 4.010 ms.
constexpr double kSilentIntervalMs = 3.5 * 11 * 1000.0 / 9600;
constexpr int kCommandCharacters = 8;
constexpr int kReplyCharacters = 7;

// From the first command byte to the last byte of gate 4's reply: per gate
// the command, t3.5 and the reply; t3.5 again before each next command.
double wire_floor_ms() {
    // 4 * (15 * 1.0417 + 4.0104) is 78.54 ms, and three more silences of 4.0104 ms bring the floor
    // to about 90.6 ms.
    return kGates * ((kCommandCharacters + kReplyCharacters) * kCharacterMs + kSilentIntervalMs) +
           (kGates - 1) * kSilentIntervalMs;
}

// From each request's publish to `moments`, for the controllers that
// `counted` takes.
std::vector<double> latencies_ms(const Round& round,
                                 const std::vector<std::optional<WallTime>>& moments,
                                 const std::function<bool(std::size_t)>& counted) {
    std::vector<double> ms;
    for (std::size_t index = 0; index < moments.size(); ++index) {
        // A controller without a moment is left out, so positions in the result are not controller
        // indices.
        if (counted(index) && moments[index]) {
            ms.push_back(ms_between(round.published[index], *moments[index]));
        }
    }
    return ms;
}

void print_group(std::ostream& out, const std::string& name, const Round& round,
                 const std::function<bool(std::size_t)>& counted) {
    // The count printed is of answered requests; the spread of the commands may rest on more
    // samples.
    const std::vector<double> answered = latencies_ms(round, round.answered, counted);
    out << "  " << name << " (" << answered.size() << "): gate 1's command "
        << spread_text(latencies_ms(round, round.commanded, counted), "ms", 1)
        << "; gate 4's reply " << spread_text(answered, "ms", 1) << '\n';
}

}  // namespace

void measure_fan_out(const Fleet& fleet, std::ostream& out) {
    GateLogWatch logs(gate_sim_logs(fleet));
    FleetPublisher publisher(fleet.port, fleet.user, fleet.password, kConnectPatience);
    const Round warm_up =
        request_everywhere(fleet, publisher, logs, Colour::kYellow, true, kWarmUpPatience);
    // One controller that does not answer ends the run here, before anything is measured.
    if (warm_up.unanswered() > 0) {
        throw std::runtime_error(std::to_string(warm_up.unanswered()) + " of " +
                                 std::to_string(fleet.controllers.size()) +
                                 " controllers never obeyed a request");
    }
    std::this_thread::sleep_for(kSettle);

    const Round round =
        request_everywhere(fleet, publisher, logs, Colour::kGreen, false, kReplyPatience);
    publisher.wait_acknowledged(kReplyPatience);
    // Reads the first and last entries, so the fleet must have at least one controller.
    const double publishing_ms = ms_between(round.published.front(), round.published.back());
    out << "fan-out: one request to each of the " << fleet.controllers.size()
        << " controllers at once (published within " << fixed(publishing_ms, 1)
        << " ms), each timed from its publish to its gate-sim's receipt of gate 1's command and"
           " to gate 4's reply (wire floor "
        << fixed(wire_floor_ms(), 1) << " ms):\n";
    print_group(out, "all", round, [](std::size_t) { return true; });
    // With one broker the split would add nothing to the line for all.
    if (fleet.brokers.size() > 1) {
        // A controller on the port that the publisher connects to shares its broker; the others
        // are reached through the bridge.
        auto direct = [&fleet](std::size_t index) {
            return fleet.controllers[index].port == fleet.port;
        };
        print_group(out, "on the first broker", round, direct);
        print_group(out, "through the bridge", round,
                    [&](std::size_t index) { return !direct(index); });
    }
    // These are missing from the reply spreads above, so they are counted apart; unlike in the
    // warm-up, they do not end the run.
    if (round.unanswered() > 0) {
        out << "  " << round.unanswered() << " controllers did not reply within "
            << kReplyPatience.count() << " s\n";
    }
}

}  // namespace bench
