// Diagnostic lines, each written whole and flushed, so that the lines of the
// main thread and of the MQTT network thread never interleave.
//
// Standard output prints integers in decimal until the first reply dump of the
// polling loop, and in lower-case hexadecimal without prefix from then on, for
// every thread. That mode is kept here, in an atomic, instead of in
// std::cout's own format flags, which two threads may not share unguarded.
#pragma once

#include <iostream>
#include <sstream>

namespace tools {

// Switches standard output's integers to hexadecimal for the rest of the
// process. Any thread may call it.
void set_stdout_hex();
bool stdout_is_hex();

// Collects one line with operator<< and writes it, newline and flush included,
// in one piece when the object goes away:
//   LogLine(std::cout) << "gate code: " << code;
// The write is made under one process-wide lock: a stream object's own state
// is not safe to share between threads, so every diagnostic line of the
// service goes through here. The lock is taken last and held only for the
// write, so it can be taken under any other lock.
class LogLine {
  public:
    explicit LogLine(std::ostream& out);
    ~LogLine();

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class T>
    LogLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

  private:
    std::ostream& out_;
    std::ostringstream text_;
};

}  // namespace tools
