/*
 * Swaps a stream's buffer for one that cuts the written characters into lines and stamps each at
 * its newline; the searches run over the finished lines.
 */
#include "support/timed_lines.h"

namespace testsupport {

// buffer_ is declared before saved_, so it is already built when the stream gets it.
TimedLines::TimedLines(std::ostream& stream, gate::LoopClock& clock)
    : stream_(stream), buffer_(clock), saved_(stream.rdbuf(&buffer_)) {}

TimedLines::~TimedLines() {
    stream_.rdbuf(saved_);
}

std::size_t TimedLines::count(const std::string& part) const {
    return moments_of(part).size();
}

std::vector<gate::Clock::time_point> TimedLines::moments_of(const std::string& part) const {
    std::vector<gate::Clock::time_point> moments;
    for (const Line& line : lines()) {
        if (line.text.find(part) != std::string::npos) {
            moments.push_back(line.at);
        }
    }
    return moments;
}

std::string TimedLines::text() const {
    std::string text;
    for (const Line& line : lines()) {
        text += line.text + "\n";
    }
    return text;
}

// With no put area, single characters arrive here; eof carries none, and not_eof turns it into a
// success value.
TimedLines::Buffer::int_type TimedLines::Buffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        put(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize TimedLines::Buffer::xsputn(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) {
        put(s[i]);
    }
    return n;
}

void TimedLines::Buffer::put(char c) {
    if (c != '\n') {
        partial.push_back(c);
        return;
    }
    // Text still without its newline stays in partial and shows in no result.
    lines.push_back({clock.now(), partial});
    partial.clear();
}

}  // namespace testsupport
