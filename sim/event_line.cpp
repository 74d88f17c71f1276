/*
 * Formats an event as text and prints lines through LogLine; event_text only builds the string, so
 * its result can be used without printing.
 */
#include "sim/event_line.h"

#include <iostream>

#include "tools/log_line.h"

namespace gatesim {

std::string event_text(const std::string& kind, const Bytes& bytes, const std::string& note) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = kind;
    for (unsigned char byte : bytes) {
        // The high half of the byte comes first: D9 gives digits 13 and 9.
        text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    if (!note.empty()) {
        text += ' ' + note;
    }
    return text;
}

void print_line(const std::string& text) {
    tools::LogLine(std::cout) << text;
}

}  // namespace gatesim
