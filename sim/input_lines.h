// The lines that come on a descriptor (standard input), taken without ever
// blocking the bus loop: the loop polls fd() and calls take_lines() when it is
// readable, which reads once. Owns the unfinished line; the descriptor stays
// open. One thread only.
#pragma once

#include <string>
#include <vector>

namespace gatesim {

class InputLines {
  public:
    explicit InputLines(int fd) : fd_(fd) {}

    // The descriptor to poll for reading; -1 once the input has ended.
    int fd() const { return fd_; }

    // Reads once and returns the lines completed, without their line end
    // ("\n", or "\r\n"). At the end of the input an unfinished last line
    // counts too, and fd() becomes -1. A read that fails ends the input as
    // well, with `error` saying why (strerror); `error` stays empty otherwise.
    std::vector<std::string> take_lines(std::string& error);

  private:
    std::vector<std::string> split_lines();

    int fd_;
    std::string pending_;
};

}  // namespace gatesim
