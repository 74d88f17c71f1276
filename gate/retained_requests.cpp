/*
 * Remembers the payload of the last retained request and that of the last request taken, and
 * refuses a retained request that equals either. load() has to come before the first
 * take_retained(), or a request taken in an earlier run counts as new. take_retained() compares
 * first, then stores a changed payload through remember_retained() and save(), and hands a new one
 * to take_live().
 */
#include "gate/retained_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tools/error_text.h"
#include "tools/log_line.h"

namespace gate {

const char* const kStateFilePath = "state.json";

namespace {

const char* const kRetainedKey = "retained_control_request";

// The payload as hexadecimal text: any bytes fit in a JSON string that way.
std::string to_hex(const RetainedRequests::Payload& payload) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(payload.size() * 2);
    for (const unsigned char byte : payload) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Upper-case letters end here too; from_hex() turns the -1 into its exception.
    return -1;
}

RetainedRequests::Payload from_hex(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw std::runtime_error("not a state file");
    }
    RetainedRequests::Payload payload;
    payload.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            throw std::runtime_error("not a state file");
        }
        // The first digit is the high half: "7c" gives 7 << 4 | 12, which is 124.
        payload.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return payload;
}

// Writes `text` to `path` whole or not at all: a temporary file beside it,
// flushed to the device, then renamed over it. Throws std::runtime_error with
// the system's text.
void write_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(tools::error_text(errno));
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // write() may take fewer bytes than it was given, so each pass goes on from `done`.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Kept before close() and unlink(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::runtime_error(tools::error_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename; otherwise a power failure could leave the final name on a file
    // whose bytes never reached the device.
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // A failed fsync() skips the rename, so its saved errno is the reason; otherwise rename()
        // has just set errno.
        const int failure = synced ? errno : error;
        ::unlink(temporary.c_str());
        throw std::runtime_error(tools::error_text(failure));
    }
}

}  // namespace

RetainedRequests::RetainedRequests(std::string path) : path_(std::move(path)) {}

void RetainedRequests::load() {
    if (::access(path_.c_str(), F_OK) != 0) {
        return;  // none yet
    }
    std::ifstream file(path_);
    if (!file.is_open()) {
        tools::LogLine(std::cerr) << "state file " << path_
                                  << " ignored: " << tools::error_text(errno);
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        const nlohmann::json state = nlohmann::json::parse(text.str());
        const auto retained = state.find(kRetainedKey);
        if (!state.is_object() || retained == state.end() || !retained->is_string()) {
            throw std::runtime_error("not a state file");
        }
        // from_hex() may throw, so the flag is set only after it: a bad text leaves no retained
        // payload behind.
        last_retained_ = from_hex(retained->get<std::string>());
        have_retained_ = true;
    } catch (const std::exception& e) {
        tools::LogLine(std::cerr) << "state file " << path_ << " ignored: " << e.what();
    }
}

// Kept in memory only; a restart forgets it.
void RetainedRequests::take_live(const Payload& payload) {
    last_taken_ = payload;
    have_taken_ = true;
}

bool RetainedRequests::take_retained(const Payload& payload) {
    // Worked out before remember_retained() overwrites last_retained_, after which each payload
    // would look taken. Example: A is the last retained and B was taken live. A retained B is then
    // refused, yet saved in place of A, so that B is still refused after a later live C.
    const bool taken_before =
        (have_retained_ && payload == last_retained_) || (have_taken_ && payload == last_taken_);
    // The same message sent again on a reconnection causes no write to the device.
    if (!have_retained_ || payload != last_retained_) {
        remember_retained(payload);
    }
    if (taken_before) {
        return false;
    }
    take_live(payload);
    return true;
}

// Memory is updated before the file, so a failed write still leaves the request known in this run.
void RetainedRequests::remember_retained(const Payload& payload) {
    last_retained_ = payload;
    have_retained_ = true;
    save();
}

void RetainedRequests::save() const {
    const nlohmann::json state = {{kRetainedKey, to_hex(last_retained_)}};
    try {
        write_atomically(path_, state.dump() + "\n");
    } catch (const std::exception& e) {
        tools::LogLine(std::cerr) << "state file " << path_ << " not written: " << e.what();
    }
}

}  // namespace gate
