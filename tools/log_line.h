// Diagnostic lines, each written whole and flushed, so that the lines of the
// main thread and of the MQTT network thread never interleave.
//
// Each line has a syslog priority (tools/journal_stream.h), informational
// unless its call site says otherwise. When the stream it goes to is the
// journal (std::cout on a descriptor 1, std::cerr on a descriptor 2 that
// JOURNAL_STREAM names), every physical line of it starts with the
// priority's prefix, which the journal takes off; anywhere else the lines are
// written unchanged.
//
// Standard output prints integers in decimal until the first reply dump of the
// polling loop, and in lower-case hexadecimal without prefix from then on, for
// every thread. That mode is kept here, in an atomic, instead of in
// std::cout's own format flags, which two threads may not share unguarded.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "tools/journal_stream.h"

namespace tools {

// Switches standard output's integers to hexadecimal for the rest of the
// process. Any thread may call it.
void set_stdout_hex();
bool stdout_is_hex();

// `lines` (each ending in a newline) with `priority`'s prefix at the start of
// each. Pure: any thread.
std::string with_priority_prefix(const std::string& lines, Priority priority);

// Writes `lines`, whole lines each ending in a newline, as one LogLine
// writes its line: in one piece under the output lock, flushed, each with the
// prefix when `out` is the journal. Any thread.
void write_lines(std::ostream& out, const std::string& lines, Priority priority = Priority::kInfo);

// Collects one line with operator<< and writes it, newline and flush included,
// in one piece when the object goes away:
//   LogLine(std::cout) << "gate code: " << code;
//   LogLine(std::cerr, Priority::kWarning) << "uart " << name << " lost: " << why;
// The write is made under one process-wide lock: a stream object's own state
// is not safe to share between threads, so every diagnostic line of the
// service goes through here. The lock is taken last and held only for the
// write, so it can be taken under any other lock.
class LogLine {
  public:
    explicit LogLine(std::ostream& out, Priority priority = Priority::kInfo);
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
    Priority priority_;
    std::ostringstream text_;
};

}  // namespace tools
