// simulation::StatusRule: systemd's status line against what the controller
// said of its gates and what the faults did to them, as the operator's issue
// states it:
// - the skipped gates are those the controller's lines made skipped ("no
//   reply from gate N, skipped", "gate N refuses its command, skipped") and
//   not yet answering again ("gate N answers again"); each skip has a cause
//   of its reason: a refusal skip a refusing fault of that gate, a silence
//   skip a fault that keeps that gate's answers from being taken (silent,
//   powered off, late, misaddressed, corrupting), or an exchange of that
//   gate spoilt on the wire (its command unheard in a collision, its reply
//   garbled or not taken alone, as a late reply of another gate next to it
//   makes it), under way at the skip or over by less than one exchange
//   before it (and the longest lateness of that gate's late faults: its
//   answers come that much later);
// - the line reads "N/M gates acknowledged, bus open|lost, broker
//   connected|not connected", M the gates of the map; N, while the bus is
//   open, counts gates that are not skipped and have acknowledged a command
//   since the controller's start: at most those that have sent a status
//   reply since then that the controller may take as theirs (with their own
//   address, or any without the address check) to one of its frames, at
//   least those whose status reply answering their exchange under way (the
//   bus's fact) was taken; 0 while it is lost; then, while gates are
//   skipped, "; skipped: " with the first
//   five in ascending address, "A (refuses)" or "A (silent)", and " and K
//   more" for the rest.
// The bus is open from a successful opening of the device to the
// controller's "uart ... lost: " line. Owned by the checker; one thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "simulation/scenario.h"

namespace simulation {

// A line of the controller about one gate's standing.
struct GateLine {
    enum class Kind { kSkippedSilent, kSkippedRefusing, kAnswersAgain };
    Kind kind;
    int address;
};
// The gate line that `text` is, if it is one.
std::optional<GateLine> gate_line(const std::string& text);

class StatusRule {
  public:
    // `start`: the run's; `exchange`: the longest exchange without the
    // response time-out.
    StatusRule(const Scenario& scenario, Time start, Duration exchange);

    // A new controller: nothing skipped, the device not open yet.
    void controller_started();
    void bus_opened() { bus_open_ = true; }
    // Gate `address` sent a good status reply.
    void answered(int address) { answered_.insert(address); }
    // A status reply of gate `address` to its exchange under way was taken.
    void acknowledged(int address) { acknowledged_.insert(address); }
    // An exchange of gate `address` was spoilt on the wire at `now`.
    void spoilt(Time now, int address);
    // A line of the controller.
    void line(const std::string& text);
    // A gate line of the controller at `now`: what it broke, if anything.
    std::optional<std::string> said(Time now, const GateLine& said);
    // The status line, with the broker as the controller saw it: what it
    // broke, if anything.
    std::optional<std::string> status(const std::string& text, bool broker_connected) const;

  private:
    struct Cause {
        int address;
        bool refusing;  // a cause of refusal skips, else of silence skips
        Time from;
        Time to;
    };

    std::optional<std::string> skipped(Time now, const GateLine& said);
    std::string expected(std::size_t acknowledged, bool broker_connected) const;
    // How many gates not skipped are in `gates`.
    std::size_t not_skipped(const std::set<int>& gates) const;

    const std::size_t gates_;
    const Duration tail_;               // of a cause, past its end
    std::map<int, Duration> lateness_;  // the longest of each gate's late faults
    std::vector<Cause> causes_;         // the faults
    std::map<int, Time> last_spoilt_;   // each gate's last spoilt exchange
    std::map<int, bool> skipped_;       // refusing, by address
    std::set<int> answered_;            // since the controller's start
    std::set<int> acknowledged_;        // since the controller's start
    bool bus_open_ = false;
};

}  // namespace simulation
