// Captures what the code under test writes on standard output or standard
// error through std::cout / std::cerr, for in-process tests.
#pragma once

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace testsupport {

class StreamCapture {
  public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream) {
        saved_ = stream_.rdbuf(text_.rdbuf());
    }
    ~StreamCapture() { stream_.rdbuf(saved_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return text_.str(); }

  private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* saved_;
};

}  // namespace testsupport

namespace testsupport {

// Captures everything written on a file descriptor (perror writes straight to
// descriptor 2, past std::cerr) into a temporary file until text() is called
// or the object goes away.
class FdCapture {
  public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    // Ends the capture (idempotent) and returns what was written.
    std::string text();

  private:
    void restore();

    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
    std::string text_;
};

}  // namespace testsupport
