/*
 * Gathers the characters of both streams in one buffer and hands them on at each newline, so
 * unfinished pieces from the two would join, and text still without a newline at the end is
 * dropped.
 */
#include "simulation/line_capture.h"

#include <iostream>

namespace simulation {

// sink_ is declared first, so it exists before either stream is pointed at it.
LineCapture::LineCapture(std::function<void(const std::string&)> take)
    : sink_(std::move(take)), out_(std::cout.rdbuf(&sink_)), err_(std::cerr.rdbuf(&sink_)) {}

LineCapture::~LineCapture() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
}

LineCapture::Sink::int_type LineCapture::Sink::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        put(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize LineCapture::Sink::xsputn(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
        put(text[i]);
    }
    return count;
}

void LineCapture::Sink::put(char c) {
    if (c != '\n') {
        line_ += c;
        return;
    }
    take_(line_);
    line_.clear();
}

}  // namespace simulation
