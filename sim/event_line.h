// The simulator's lines on standard output: a word for the event and the bytes
// in upper-case hexadecimal, e.g. "rx 01 06 05 05 00 03 D9 06". Each line is
// written whole and flushed, so a test or a demo can wait for it. One thread.
#pragma once

#include <string>

#include "sim/frames.h"

namespace gatesim {

// "<kind> XX XX ...", with " <note>" after the bytes when a note is given.
std::string event_text(const std::string& kind, const Bytes& bytes, const std::string& note = "");

// Writes `text` and a newline on standard output, then flushes.
void print_line(const std::string& text);

}  // namespace gatesim
