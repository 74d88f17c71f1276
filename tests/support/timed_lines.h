// The lines that the code under test writes through a stream (std::cout or
// std::cerr) while the object lives, each with the moment of a clock (a
// scripted world's) at which its newline was written. The stream writes
// nowhere else meanwhile; its buffer is given back when the object goes. One
// thread: the one that writes.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "gate/environment.h"

namespace testsupport {

class TimedLines {
  public:
    struct Line {
        gate::Clock::time_point at;
        std::string text;
    };

    TimedLines(std::ostream& stream, gate::LoopClock& clock);
    ~TimedLines();
    TimedLines(const TimedLines&) = delete;
    TimedLines& operator=(const TimedLines&) = delete;

    // The complete lines, without their newlines.
    const std::vector<Line>& lines() const { return buffer_.lines; }
    // How many lines contain `part`, and their moments.
    std::size_t count(const std::string& part) const;
    std::vector<gate::Clock::time_point> moments_of(const std::string& part) const;
    // Every complete line, each with its newline.
    std::string text() const;

  private:
    struct Buffer : std::streambuf {
        explicit Buffer(gate::LoopClock& moments) : clock(moments) {}
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        void put(char c);

        gate::LoopClock& clock;
        std::string partial;
        std::vector<Line> lines;
    };

    std::ostream& stream_;
    Buffer buffer_;
    std::streambuf* saved_;
};

}  // namespace testsupport
