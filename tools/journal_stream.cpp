/*
 * Matches a descriptor's device and inode against the pair in an environment variable and keeps
 * one answer for each output descriptor. The pair is parsed before fstat is called, so a malformed
 * value ends the test early. find_journal_streams() stores both answers, and the two query
 * functions only load them.
 */
#include "tools/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");

std::atomic<bool> stdout_journal{false};
std::atomic<bool> stderr_journal{false};

struct StreamId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// One decimal number filling [first, last) exactly.
bool read_number(const char* first, const char* last, unsigned long long& value) {
    if (first == last) {
        return false;
    }
    const std::from_chars_result result = std::from_chars(first, last, value);
    // from_chars stops at the first non-digit, so the pointer test rejects 12x; a number too large
    // fails through ec.
    return result.ec == std::errc() && result.ptr == last;
}

bool parse_stream_id(const char* text, StreamId& id) {
    const char* const end = text + std::strlen(text);
    const char* const colon = std::strchr(text, ':');
    // Splits at the first colon: 8:123 gives device 8 and inode 123, while 8:1:2 fails because the
    // second colon is no digit.
    return colon != nullptr && read_number(text, colon, id.device) &&
           read_number(colon + 1, end, id.inode);
}

}  // namespace

const char* priority_prefix(Priority priority) {
    switch (priority) {
        case Priority::kError:
            return "<3>";
        case Priority::kWarning:
            return "<4>";
        case Priority::kInfo:
            break;
    }
    return "<6>";
}

bool is_journal_stream(int fd, const char* journal_stream) {
    StreamId named;
    if (journal_stream == nullptr || !parse_stream_id(journal_stream, named)) {
        return false;
    }
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) {
        return false;
    }
    return static_cast<unsigned long long>(seen.st_dev) == named.device &&
           static_cast<unsigned long long>(seen.st_ino) == named.inode;
}

void find_journal_streams() {
    const char* const journal_stream = std::getenv("JOURNAL_STREAM");
    stdout_journal.store(is_journal_stream(STDOUT_FILENO, journal_stream));
    stderr_journal.store(is_journal_stream(STDERR_FILENO, journal_stream));
}

bool stdout_is_journal() {
    // Relaxed order is enough, as the flag guards no other data.
    return stdout_journal.load(std::memory_order_relaxed);
}

bool stderr_is_journal() {
    return stderr_journal.load(std::memory_order_relaxed);
}

}  // namespace tools
