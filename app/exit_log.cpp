/*
 * Appends the lines that tell how the process ended, along two separate paths. logExit and
 * logSignal use streams and strings, which may allocate and lock; log_fatal_signal and
 * log_exit_without_teardown keep to local buffers and plain system calls, and must not be made to
 * call anything of the first path. The log is opened and closed again for each line, its relative
 * name looked up in the working directory of that moment.
 */
#include "app/exit_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "tools/log_line.h"

namespace {

const char* const kExitLogPath = "exit_log.txt";
const char kSignalLine[] = "Program exited due to signal: ";
const char kNormalLine[] = "Program exited normally.\n";
const char kOpenFailedLine[] = "Failed to open log file!\n";

void append_line(const std::string& line) {
    std::ofstream log(kExitLogPath, std::ios::out | std::ios::app);
    if (log.is_open()) {
        log << line << std::endl;
        log.close();
    } else {
        tools::LogLine(std::cerr, tools::Priority::kError) << "Failed to open log file!";
    }
}

// Async-signal-safe pieces: write(2), a copy and a hand-made decimal.
void write_all(int fd, const char* text, std::size_t len) {
    while (len > 0) {
        // write may take only part of the text; the loop goes on with the rest and gives up on an
        // error.
        const ssize_t n = ::write(fd, text, len);
        if (n <= 0) {
            return;
        }
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Copies the NUL-terminated `text` to `out`, without the NUL; returns its length.
std::size_t copy_text(const char* text, char* out) {
    std::size_t len = 0;
    for (; text[len] != '\0'; ++len) {
        out[len] = text[len];
    }
    return len;
}

// The line in one write, so that no other thread's output comes between the
// journal's priority prefix and the text.
void report_open_failure() {
    // sizeof counts the text's NUL, which copy_text leaves out, so the prefix and the text fit.
    char line[tools::kPriorityPrefixLength + sizeof kOpenFailedLine];
    std::size_t len = 0;
    if (tools::stderr_is_journal()) {
        len = copy_text(tools::priority_prefix(tools::Priority::kError), line);
    }
    len += copy_text(kOpenFailedLine, line + len);
    write_all(STDERR_FILENO, line, len);
}

std::size_t format_decimal(int value, char* out) {
    char digits[12];
    std::size_t count = 0;
    // Negating as unsigned also works for the lowest int, whose magnitude does not fit in an int.
    unsigned magnitude =
        value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        // The last digit comes first: 15 is stored as 5, 1 and copied out below as 1, 5. Testing
        // at the end of the loop gives 0 its one digit.
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t len = 0;
    if (value < 0) {
        out[len++] = '-';
    }
    while (count > 0) {
        out[len++] = digits[--count];
    }
    return len;
}

void append_raw(const char* text, std::size_t len) {
    const int fd = ::open(kExitLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        report_open_failure();
        return;
    }
    write_all(fd, text, len);
    ::close(fd);
}

}  // namespace

void logExit() {
    append_line("Program exited normally.");
}

void logSignal(int sig) {
    append_line(kSignalLine + std::to_string(sig));
}

namespace app {

void log_fatal_signal(int sig) {
    // With the NUL's place this leaves 17 bytes after the text; a 32-bit int needs at most 11 with
    // its sign, and the newline one more.
    char line[sizeof kSignalLine + 16];
    std::size_t len = copy_text(kSignalLine, line);
    len += format_decimal(sig, line + len);
    line[len++] = '\n';
    append_raw(line, len);
    log_exit_without_teardown();
}

void log_exit_without_teardown() {
    append_raw(kNormalLine, sizeof kNormalLine - 1);
}

}  // namespace app
