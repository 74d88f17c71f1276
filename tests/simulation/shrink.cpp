/*
 * Runs scenarios in a fresh World and searches for a smaller one that fails alike. shrink holds
 * the best scenario so far in a Shrunk; the passes try a changed copy and keep it if the same rule
 * breaks.
 */
#include "simulation/shrink.h"

#include "simulation/sim_world.h"

namespace simulation {

namespace {

// `candidate` as the shrunk one, if it still breaks the rule.
bool keeps_failing(const Scenario& candidate, Shrunk& shrunk) {
    const std::optional<Checker::Failure> failure = run_scenario(candidate);
    // A different rule counts as no success, or the search could drift to another failure.
    if (!failure || failure->rule != shrunk.failure.rule) {
        return false;
    }
    shrunk = Shrunk{candidate, *failure};
    return true;
}

bool drop_events(Shrunk& shrunk) {
    bool dropped = false;
    // Goes backwards so that erasing an event does not move those still to be tried.
    for (std::size_t i = shrunk.scenario.events.size(); i-- > 0;) {
        Scenario candidate = shrunk.scenario;
        candidate.events.erase(candidate.events.begin() + static_cast<long>(i));
        // The trial stands first because || would skip it once something had been dropped.
        dropped = keeps_failing(candidate, shrunk) || dropped;
    }
    return dropped;
}

bool halve_floods(Shrunk& shrunk) {
    bool halved = false;
    for (std::size_t i = 0; i < shrunk.scenario.events.size(); ++i) {
        for (;;) {
            // Looked up again each time, since a success replaces the scenario it points into. A
            // count of 9 goes to 4, 2, then 1.
            const auto* flood = std::get_if<Flood>(&shrunk.scenario.events[i].what);
            if (flood == nullptr || flood->count < 2) {
                break;
            }
            Scenario candidate = shrunk.scenario;
            std::get<Flood>(candidate.events[i].what).count = flood->count / 2;
            if (!keeps_failing(candidate, shrunk)) {
                break;
            }
            halved = true;
        }
    }
    return halved;
}

}  // namespace

std::optional<Checker::Failure> run_scenario(const Scenario& scenario, bool trace) {
    World world(scenario, trace);
    return world.run();
}

Shrunk shrink(const Scenario& failing, const Checker::Failure& failure) {
    Shrunk shrunk{failing, failure};
    // A halved flood may make other events needless, so dropping is tried again. Each round
    // removes or halves something, so the loop ends.
    while (drop_events(shrunk) || halve_floods(shrunk)) {
    }
    return shrunk;
}

}  // namespace simulation
