#include "tools/log_line.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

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

// What the journal ends a line at.
constexpr std::string_view kLineEnds("\n\0", 2);
// The most bytes of a UTF-8 sequence after its first.
constexpr int kLongestContinuation = 3;

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// `line`, without its end, as the journal gets it: cut when it is too long.
std::string journal_line(std::string_view line) {
    if (line.size() <= kLongestJournalLine) {
        return std::string(line);
    }
    // Back to the first byte of the sequence that the cut would split.
    std::size_t kept = kLongestJournalLine;
    for (int back = 0; back < kLongestContinuation && is_continuation(line[kept]); ++back) {
        --kept;
    }
    if (is_continuation(line[kept])) {  // no sequence: bytes as they come
        kept = kLongestJournalLine;
    }
    return std::string(line.substr(0, kept)) + " ... (" + std::to_string(line.size()) + " bytes)";
}

}  // namespace

void set_stdout_hex() {
    stdout_hex.store(true, std::memory_order_relaxed);
}

bool stdout_is_hex() {
    return stdout_hex.load(std::memory_order_relaxed);
}

std::string as_written(const std::string& lines, Priority priority, bool journal) {
    if (!journal) {
        return lines;
    }
    const std::string_view all(lines);
    const char* const prefix = priority_prefix(priority);
    std::string written;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = std::min(all.find_first_of(kLineEnds, start), all.size());
        written += prefix;
        written += journal_line(all.substr(start, end - start));
        if (end < all.size()) {
            written += all[end];
        }
        start = end + 1;
    }
    return written;
}

void write_lines(std::ostream& out, const std::string& lines, Priority priority) {
    const std::string text = as_written(lines, priority, is_journal(out));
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
