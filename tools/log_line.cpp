/*
 * Builds each diagnostic line in its own buffer and writes it in one piece. LogLine's destructor
 * hands the text to write_lines(), which adds prefixes before it takes the lock. The hexadecimal
 * switch is read when a LogLine is constructed, so a later change does not alter a line already
 * begun.
 */
#include "tools/log_line.h"

#include <atomic>
#include <mutex>

namespace tools {

namespace {
std::atomic<bool> stdout_hex{false};

std::mutex& output_mutex() {
    // Built on first use, so it is ready even for a line logged during static initialisation.
    static std::mutex mutex;
    return mutex;
}

bool is_journal(const std::ostream& out) {
    if (&out == &std::cout) {
        return stdout_is_journal();
    }
    return &out == &std::cerr && stderr_is_journal();
}

}  // namespace

void set_stdout_hex() {
    stdout_hex.store(true, std::memory_order_relaxed);
}

bool stdout_is_hex() {
    return stdout_hex.load(std::memory_order_relaxed);
}

std::string with_priority_prefix(const std::string& lines, Priority priority) {
    const std::string prefix = priority_prefix(priority);
    std::string prefixed;
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t newline = lines.find('\n', start);
        // One past the newline, so each piece keeps its own: "a\nb" becomes "<6>a\n<6>b" for
        // kInfo.
        const std::size_t end = newline == std::string::npos ? lines.size() : newline + 1;
        prefixed += prefix;
        prefixed.append(lines, start, end - start);
        start = end;
    }
    return prefixed;
}

void write_lines(std::ostream& out, const std::string& lines, Priority priority) {
    const std::string text = is_journal(out) ? with_priority_prefix(lines, priority) : lines;
    std::lock_guard<std::mutex> lock(output_mutex());
    out << text << std::flush;
}

LogLine::LogLine(std::ostream& out, Priority priority) : out_(out), priority_(priority) {
    if (&out == &std::cout && stdout_is_hex()) {
        text_ << std::hex;
    }
}

LogLine::~LogLine() {
    text_ << '\n';
    write_lines(out_, text_.str(), priority_);
}

}  // namespace tools
