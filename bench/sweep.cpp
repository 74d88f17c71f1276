/*
 * Runs the real controller against gate-sim inside this process and times its sweeps from what it
 * prints. measure_sweeps sets up the simulator, the silenced descriptors, the taps, the working
 * directory and the controller in that order, waits for the start-up sweep, then has timed_sweep
 * send one request per run. The controller's loop thread prints an acceptance line per reply, and
 * the tap's arrival times of those lines are the measurements. The objects go in reverse order, so
 * the loop is joined before anything it uses disappears.
 */
#include "bench/sweep.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/rig.h"
#include "gate/barrier_gate_control.h"
#include "gate/bus_timing.h"
#include "support/fd_tap.h"
#include "support/temp_dir.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kCommandBytes = 8;
constexpr std::size_t kReplyBytes = 7;
constexpr unsigned kBitsPerCharacter = 10;
constexpr milliseconds kPatience{10000};
constexpr milliseconds kSettle{100};
// Both the progress and the timing of a sweep hang on this text: it has to match what the
// controller prints for an accepted reply, or the waits run out.
const char* const kAccepted = "crc check ok!";
const char* const kFaults[] = {"crc error", "short reply", "no reply from gate"};

// Points descriptors 1 and 2 at /dev/null while it lives.
class Hushed {
  public:
    // The duplicates keep the original targets of 1 and 2 open, so the destructor can put them
    // back.
    Hushed() : out_(::dup(1)), err_(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Hushed() {
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }
    Hushed(const Hushed&) = delete;
    Hushed& operator=(const Hushed&) = delete;

  private:
    int out_;
    int err_;
};

// Makes a temporary directory the working directory while it lives, and the
// one before it again afterwards: the controller keeps its state file in the
// working directory, and the bench is to leave nothing behind.
class InTemporaryDirectory {
  public:
    // Holds the old directory as a descriptor, which fchdir can return to without a path.
    InTemporaryDirectory() : before_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (before_ < 0 || ::chdir(dir_.path().c_str()) != 0) {
            throw std::runtime_error("cannot change to a temporary directory");
        }
    }
    ~InTemporaryDirectory() {
        // Runs before dir_ is destroyed, so the temporary directory is no longer the working
        // directory when it goes.
        if (::fchdir(before_) != 0) {
            std::terminate();  // the rest of the run would write in the wrong place
        }
        ::close(before_);
    }
    InTemporaryDirectory(const InTemporaryDirectory&) = delete;
    InTemporaryDirectory& operator=(const InTemporaryDirectory&) = delete;

  private:
    testsupport::TempDir dir_;
    int before_;
};

// The controller on gate-sim's bus with its loop running, stopped and joined
// when it goes.
class RunningController {
  public:
    explicit RunningController(const std::string& bus)
        : config_{{"self_id", kSelfId},
                  {"uart", bus},
                  {"report_topic", kReportTopic},
                  {"control_topic", kControlTopic}} {
        std::map<int, std::string> gates;
        for (int id = 1; id <= kSweepGates; ++id) {
            gates.emplace(id, std::to_string(id));
        }
        // The controller takes the configuration by non-const reference, so it gets the member
        // config_, which outlives it. Red is the colour of the start-up sweep.
        controller_ = std::make_shared<BarrierGateControl>(config_, gates, "red");
        loop_ = std::thread([this] { controller_->exec(); });
    }
    ~RunningController() {
        // stop() has to come before join(), since exec() returns only after it. A stop given
        // before the thread has reached exec() still holds.
        controller_->stop();
        loop_.join();
    }
    RunningController(const RunningController&) = delete;
    RunningController& operator=(const RunningController&) = delete;

    BarrierGateControl& controller() { return *controller_; }

  private:
    nlohmann::json config_;
    std::shared_ptr<BarrierGateControl> controller_;
    std::thread loop_;
};

std::vector<unsigned char> payload(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

int count_faults(testsupport::FdTap& err) {
    int lines = 0;
    for (const char* fault : kFaults) {
        lines += static_cast<int>(err.count(fault));
    }
    return lines;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Times one run, from the request to the loop's acceptance of the last reply,
// and its exchanges.
void timed_sweep(BarrierGateControl& controller, testsupport::FdTap& out, const std::string& colour,
                 SweepResult& result) {
    // Acceptances accumulate over the whole measurement, so this count marks where the run begins:
    // after the start-up sweep it is 32, and the first run owns indices 32 to 63.
    const std::size_t before = out.count(kAccepted);
    const Clock::time_point requested = Clock::now();
    controller.on_control_request(payload(control_request(colour)));
    const std::size_t after = before + kSweepGates;
    if (!out.wait_for(kAccepted, after, kPatience)) {
        throw std::runtime_error("a sweep did not end");
    }
    const std::vector<Clock::time_point> accepted = out.times_of(kAccepted);
    Clock::time_point last = requested;
    for (std::size_t i = before; i < after; ++i) {
        // The first interval starts at the request, later ones at the previous acceptance, so a
        // run's 32 intervals add up to its total time.
        result.exchange_seconds.push_back(seconds_between(last, accepted[i]));
        last = accepted[i];
    }
    result.seconds.push_back(seconds_between(requested, last));
}

}  // namespace

double wire_floor_seconds(int gates, unsigned long baud) {
    const double characters = static_cast<double>(kCommandBytes + kReplyBytes);
    const double gap = std::chrono::duration<double>(gate::inter_frame_gap(baud)).count();
    // At 9600 baud the 15 characters take 150 / 9600 s = 15.625 ms per gate, or 500 ms for 32
    // gates, before the two gaps per gate are added.
    return gates * (characters * kBitsPerCharacter / static_cast<double>(baud) + 2 * gap);
}

SweepResult measure_sweeps(int runs) {
    GateSim sim(kSweepGates);
    SweepResult result;
    result.floor_seconds = wire_floor_seconds(kSweepGates, gate::kBusBaud);
    // Has to precede the taps, so that they are laid over /dev/null and are gone before the real
    // descriptors return.
    Hushed hushed;
    testsupport::FdTap out(1);
    testsupport::FdTap err(2);
    InTemporaryDirectory working_directory;
    RunningController running(sim.path());
    // The controller sweeps its initial red without a request; waiting for it keeps those replies
    // out of the first run.
    if (!out.wait_for(kAccepted, kSweepGates, kPatience)) {
        throw std::runtime_error("the first sweep did not end");
    }
    // Faults of the start-up sweep are subtracted below.
    const int faults_before = count_faults(err);
    for (int run = 0; run < runs; ++run) {
        // The pause ends before timed_sweep reads the clock, so it is not part of any result.
        std::this_thread::sleep_for(kSettle);
        // Starts with green because the gates are red by now; alternating makes every request a
        // change of colour.
        timed_sweep(running.controller(), out, run % 2 == 0 ? "green" : "red", result);
    }
    result.fault_lines = count_faults(err) - faults_before;
    return result;
}

}  // namespace bench
