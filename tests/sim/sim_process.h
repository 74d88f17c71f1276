// gate-sim run as a child process in a temporary directory, on a bus that it
// links there. The test holds the other end, opened in raw mode as the
// controller opens its serial device, and gate-sim's standard input, for its
// commands. Every wait is bounded; the destructor ends the child, so nothing
// it started outlives the test. The free functions serve any gate-sim child
// started with ChildInput::kPipe. One thread only.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tools/bytes.h"

namespace simtest {

using std::chrono::milliseconds;
using tools::Bytes;

// Generous bounds for a shared, noisy machine, also under a sanitizer: the
// waits end as soon as what they wait for comes.
constexpr milliseconds kPatience{30000};
constexpr std::size_t kReplyLength = 7;
// Quiet time after which no more bytes are expected.
constexpr milliseconds kQuiet{300};

std::string gate_sim_path();

// The command frame for `value` at gate `address`, checksum included.
Bytes command(unsigned char address, unsigned char value);

Bytes concat(const std::vector<Bytes>& parts);

// Waits until `sim`'s standard output has at least `count` lines that begin
// with one of `prefixes`; returns those lines (as many as there are).
std::vector<std::string> wait_for_lines(testsupport::ChildProcess& sim,
                                        const std::vector<std::string>& prefixes, std::size_t count,
                                        milliseconds timeout = kPatience);

// Sends `command` to gate-sim and returns the line that answers it ("ok ...",
// "error: ..." or "state ..."); empty when none comes within `timeout`. One
// command at a time: the answer awaited is the first after those already
// printed.
std::string tell(testsupport::ChildProcess& sim, const std::string& command,
                 milliseconds timeout = kPatience);

// The value each gate holds, by address, from gate-sim's answer to `state`.
// Throws std::runtime_error when no such answer comes.
std::map<int, int> gate_state(testsupport::ChildProcess& sim);

class SimProcess {
  public:
    // Starts gate-sim with `--link <dir>/bus` and `options`, and opens the
    // link once it is ready. Throws std::runtime_error when it never is.
    explicit SimProcess(const std::vector<std::string>& options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::string link_path() const { return dir_.file("bus"); }
    testsupport::ChildProcess& child() { return *child_; }
    int bus_fd() const { return fd_; }

    // Closes the test's end of the bus and opens the link again (after an
    // unplug). Throws std::runtime_error when it cannot.
    void reopen();

    // Writes all bytes towards the simulator, as the controller does.
    void send(const Bytes& bytes);
    // Reads until `count` bytes have come or `timeout` has passed.
    Bytes read_exactly(std::size_t count, milliseconds timeout = kPatience);
    // Reads until the line has been silent for `quiet`.
    Bytes read_until_quiet(milliseconds quiet = kQuiet);

    // As the free functions, on this child.
    std::vector<std::string> wait_for_lines(const std::vector<std::string>& prefixes,
                                            std::size_t count, milliseconds timeout = kPatience) {
        return simtest::wait_for_lines(*child_, prefixes, count, timeout);
    }
    std::string tell(const std::string& command) { return simtest::tell(*child_, command); }
    std::map<int, int> state() { return gate_state(*child_); }

  private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> child_;
    int fd_ = -1;
};

}  // namespace simtest
