// gate-sim run as a child process in a temporary directory, on a bus that it
// links there. The test holds the other end, opened in raw mode as the
// controller opens its serial device. Every wait is bounded; the destructor
// ends the child, so nothing it started outlives the test.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace simtest {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Generous bounds for a shared, noisy machine.
constexpr milliseconds kPatience{10000};
constexpr std::size_t kReplyLength = 7;
// Quiet time after which no more bytes are expected.
constexpr milliseconds kQuiet{300};

std::string gate_sim_path();

// The command frame for `value` at gate `address`, checksum included.
Bytes command(unsigned char address, unsigned char value);

Bytes concat(const std::vector<Bytes>& parts);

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

    // Writes all bytes towards the simulator, as the controller does.
    void send(const Bytes& bytes);
    // Reads until `count` bytes have come or `timeout` has passed.
    Bytes read_exactly(std::size_t count, milliseconds timeout = kPatience);
    // Reads until the line has been silent for `quiet`.
    Bytes read_until_quiet(milliseconds quiet = kQuiet);

    // Waits until standard output has at least `count` lines that begin with
    // one of `prefixes`; returns those lines (as many as there are).
    std::vector<std::string> wait_for_lines(const std::vector<std::string>& prefixes,
                                            std::size_t count, milliseconds timeout = kPatience);

  private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> child_;
    int fd_ = -1;
};

}  // namespace simtest
