// A pseudo-terminal pair standing in for the gate bus: the code under test
// opens slave_path() as its serial device, the test reads and writes the
// master side as the gates would.
#pragma once

#include <chrono>
#include <string>

#include "support/bytes.h"

namespace testsupport {

class PtyPair {
  public:
    // Opens the pair with the slave in raw mode. Throws std::runtime_error.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int master_fd() const { return master_; }
    int slave_fd() const { return slave_; }

    // Writes all bytes to the master side (towards the code under test).
    void write(const Bytes& bytes);
    // Reads from the master side until `count` bytes have come or `timeout`
    // has passed; returns what came.
    Bytes read_exactly(std::size_t count, std::chrono::milliseconds timeout);
    // Reads whatever arrives until the line has been silent for `quiet`, or
    // `limit` has passed in all.
    Bytes read_until_quiet(std::chrono::milliseconds quiet,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees a hang-up
    std::string slave_path_;
};

}  // namespace testsupport
