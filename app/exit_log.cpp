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
        tools::LogLine(std::cerr) << "Failed to open log file!";
    }
}

// Async-signal-safe pieces: write(2) and a hand-made decimal.
void write_all(int fd, const char* text, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, text, len);
        if (n <= 0) {
            return;
        }
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

std::size_t format_decimal(int value, char* out) {
    char digits[12];
    std::size_t count = 0;
    unsigned magnitude =
        value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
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
        write_all(STDERR_FILENO, kOpenFailedLine, sizeof kOpenFailedLine - 1);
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
    char line[sizeof kSignalLine + 16];
    std::size_t len = sizeof kSignalLine - 1;
    for (std::size_t i = 0; i < len; ++i) {
        line[i] = kSignalLine[i];
    }
    len += format_decimal(sig, line + len);
    line[len++] = '\n';
    append_raw(line, len);
    log_exit_without_teardown();
}

void log_exit_without_teardown() {
    append_raw(kNormalLine, sizeof kNormalLine - 1);
}

}  // namespace app
