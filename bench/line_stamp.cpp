// line-stamp: copies standard input to standard output until its end, each
// line after the moment its first byte was read and a blank
// ("1734567890.123456 New client connected ..."). scripts/fleet reads each
// broker's log through it: mosquitto's own timestamps count whole seconds,
// and a reconnection storm is counted in 100 ms windows. mosquitto writes
// each log line as it happens, so the moment of the read is that of the line
// within the scheduling delay of this process.
#include <errno.h>
#include <unistd.h>

#include <string>

#include "bench/wall_time.h"

namespace {

bool write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    char chunk[65536];
    bool at_line_start = true;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        const std::string stamp = bench::wall_time_text(std::chrono::system_clock::now()) + ' ';
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
            if (at_line_start) {
                out += stamp;
            }
            out += chunk[i];
            at_line_start = chunk[i] == '\n';
        }
        if (!write_all(out)) {
            return 1;
        }
    }
}
