// Captures what the code under test writes on standard output or standard
// error through std::cout / std::cerr, for in-process tests.
#pragma once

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
