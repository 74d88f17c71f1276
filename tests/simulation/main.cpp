// The deterministic simulation of the controller: runs one scenario per seed,
// each drawn from its seed alone, and stops at the first that breaks a rule,
// printing its seed and the shortest schedule found that still breaks it.
//
//   simulation_test [--first-seed S] [--schedules N] [--minutes M]
//   simulation_test --seed N [--minutes M] [--verbose] [--trace]
//
// --seed N replays the scenario of seed N exactly (--verbose prints it
// first, --trace what the run does on standard error); without it, N scenarios from seed S on (1
// and 2000 by default), each M simulated minutes long (10 by default). Exit status 0 when every one
// keeps every rule, 1 at the first that does not, or when no scenario left
// its schedule any time (the bound after the schedule as long as the run) or
// none held an event, 2 for a wrong argument.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "simulation/scenario.h"
#include "simulation/shrink.h"

namespace {

using simulation::Checker;
using simulation::Scenario;

struct Options {
    std::uint64_t first_seed = 1;
    std::uint64_t schedules = 2000;
    long minutes = 10;
    bool verbose = false;
    bool trace = false;
};

std::optional<std::uint64_t> number(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// The options, or none for a wrong argument.
std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--verbose" || option == "--trace") {
            (option == "--verbose" ? options.verbose : options.trace) = true;
            continue;
        }
        const std::optional<std::uint64_t> value = i + 1 < argc ? number(argv[++i]) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        if (option == "--seed") {
            options.first_seed = *value;
            options.schedules = 1;
        } else if (option == "--first-seed") {
            options.first_seed = *value;
        } else if (option == "--schedules") {
            options.schedules = *value;
        } else if (option == "--minutes" && *value > 0) {
            options.minutes = static_cast<long>(*value);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void print_failure(const Scenario& scenario, const Checker::Failure& failure, long minutes) {
    std::cout << "simulation: seed " << scenario.seed << " breaks the rule \"" << failure.rule
              << "\" " << simulation::seconds_text(failure.at)
              << " after its start: " << failure.detail
              << "\n  settings: " << simulation::describe(scenario.settings) << "\n";
    const simulation::Shrunk shrunk = simulation::shrink(scenario, failure);
    std::cout << "  the shortest schedule found (" << shrunk.scenario.events.size() << " of "
              << scenario.events.size() << " events) breaks it "
              << simulation::seconds_text(shrunk.failure.at)
              << " after its start: " << shrunk.failure.detail << "\n";
    for (const simulation::Event& event : shrunk.scenario.events) {
        std::cout << "    " << simulation::describe(event) << "\n";
    }
    std::cout << "  replay: simulation_test --seed " << scenario.seed << " --minutes " << minutes
              << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> read = read_options(argc, argv);
    if (!read) {
        std::cerr << "usage: simulation_test [--first-seed S] [--schedules N] [--minutes M]\n"
                     "       simulation_test --seed N [--minutes M] [--verbose] [--trace]\n";
        return 2;
    }
    const Options& options = *read;
    const auto length = std::chrono::minutes(options.minutes);
    const auto began = std::chrono::steady_clock::now();
    std::uint64_t events = 0;
    for (std::uint64_t i = 0; i < options.schedules; ++i) {
        const Scenario scenario = simulation::draw_scenario(options.first_seed + i, length);
        if (scenario.window <= simulation::Duration::zero()) {
            std::cout << "simulation: seed " << scenario.seed
                      << " leaves no time for its schedule: the bound after it is longer than "
                         "the run\n";
            return 1;
        }
        events += scenario.events.size();
        if (options.verbose) {
            std::cout << "settings: " << simulation::describe(scenario.settings) << "\n";
            for (const simulation::Event& event : scenario.events) {
                std::cout << "  " << simulation::describe(event) << "\n";
            }
        }
        if (const auto failure = simulation::run_scenario(scenario, options.trace)) {
            print_failure(scenario, *failure, options.minutes);
            return 1;
        }
    }
    if (events == 0) {
        std::cout << "simulation: no schedule held an event" << std::endl;
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::cout << "simulation: " << options.schedules << " schedule(s) of " << options.minutes
              << " simulated minutes from seed " << options.first_seed << ", " << events
              << " events, keep every rule (" << took.count() << " s)" << std::endl;
    return 0;
}
