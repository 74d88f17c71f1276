// Whether standard output and standard error are the systemd journal, and the
// syslog priority prefixes that the journal takes off the lines written there.
//
// systemd names the journal's stream socket in the environment variable
// JOURNAL_STREAM as "DEVICE:INODE" (st_dev and st_ino in decimal). A
// descriptor is the journal when fstat of it gives that pair; descriptors 1
// and 2 are told apart, since either may be redirected elsewhere. The process
// decides once, at start-up, and keeps the answer in atomics that are
// lock-free, so that a signal handler may read them.
#pragma once

namespace tools {

// The syslog priorities of the service's lines.
enum class Priority {
    kError,    // "<3>": the service cannot do its work
    kWarning,  // "<4>": it goes on without something
    kInfo,     // "<6>": the rest
};

// "<3>", "<4>" or "<6>", each kPriorityPrefixLength characters long.
// Async-signal-safe: a constant string.
const char* priority_prefix(Priority priority);
constexpr unsigned kPriorityPrefixLength = 3;

// Whether `fd` is the stream that `journal_stream` (JOURNAL_STREAM's value)
// names. False for a null, empty or malformed value and for a descriptor that
// fstat refuses. Any thread.
bool is_journal_stream(int fd, const char* journal_stream);

// Decides from JOURNAL_STREAM whether descriptors 1 and 2 are the journal.
// Main thread, once at start-up, before any other thread starts and before
// any signal handler is installed. Until it is called, neither is.
void find_journal_streams();

// Its answers. Any thread; async-signal-safe.
bool stdout_is_journal();
bool stderr_is_journal();

}  // namespace tools
