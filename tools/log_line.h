// Diagnostic lines, each written whole and flushed, so that the lines of the
// main thread and of the MQTT network thread never interleave.
//
// Each line has a syslog priority (tools/journal_stream.h), informational
// unless its call site says otherwise. When the stream it goes to is the
// journal (std::cout on a descriptor 1, std::cerr on a descriptor 2 that
// JOURNAL_STREAM names), every physical line of it starts with the
// priority's prefix, which the journal takes off, and one longer than
// kLongestJournalLine is cut, so that the journal never splits it and reads a
// priority of another's making at the start of the rest; anywhere else the
// lines are written unchanged.
//
// Standard output prints integers in decimal until the first reply dump of the
// polling loop, and in lower-case hexadecimal without prefix from then on, for
// every thread. That mode is kept here, in an atomic, instead of in
// std::cout's own format flags, which two threads may not share unguarded.
#pragma once

#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/journal_stream.h"

namespace tools {

// Switches standard output's integers to hexadecimal for the rest of the
// process. Any thread may call it.
void set_stdout_hex();
bool stdout_is_hex();

// The most bytes of one line on the journal, its prefix and newline aside:
// far below the journal's own line limit (LineMax, 48 KiB by default).
constexpr std::size_t kLongestJournalLine = 4096;

// `lines` (each ending in a newline) as they are written: unchanged unless
// `journal`; on the journal, each physical line (ending in a newline, or in a
// NUL byte, which the journal also takes for a line end) with `priority`'s
// prefix at its start, and one longer than kLongestJournalLine cut to at most
// that many bytes, never inside a UTF-8 sequence, and ended with
// " ... (N bytes)", N its whole length. Pure: any thread.
std::string as_written(const std::string& lines, Priority priority, bool journal);

// Writes `lines`, whole lines each ending in a newline, as one LogLine
// writes its line: in one piece under the output lock, flushed, as_written
// for whether `out` is the journal. Any thread.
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
