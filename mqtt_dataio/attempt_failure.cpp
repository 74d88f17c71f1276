#include "mqtt_dataio/attempt_failure.h"

#include <utility>

namespace mqtt_dataio {

namespace {

const std::string kOwnCheck = "Error: ";
const std::string kOpenSsl = "OpenSSL Error[";

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// OpenSSL's reason in "OpenSSL Error[N]: error:CODE:LIBRARY:FUNCTION:REASON".
std::string openssl_reason(const std::string& line) {
    std::size_t start = line.rfind(':') + 1;  // npos + 1 is 0
    while (start < line.size() && line[start] == ' ') {
        ++start;
    }
    return line.substr(start);
}

}  // namespace

void AttemptFailure::begin() {
    under_way_ = true;
    kept_.clear();
}

void AttemptFailure::end() {
    under_way_ = false;
    kept_.clear();
}

void AttemptFailure::library_error(const std::string& line, const std::string& verify_error) {
    if (starts_with(line, kOpenSsl)) {
        keep(openssl_reason(line) + (verify_error.empty() ? "" : ": " + verify_error));
    } else if (starts_with(line, kOwnCheck)) {
        keep(line.substr(kOwnCheck.size()));
    } else {
        keep(line);
    }
}

void AttemptFailure::refused(const std::string& connack_text) {
    keep(connack_text);
}

std::string AttemptFailure::reason(const std::string& result_text) const {
    return kept_.empty() ? result_text : kept_;
}

void AttemptFailure::keep(std::string words) {
    if (under_way_ && kept_.empty()) {
        kept_ = std::move(words);
    }
}

}  // namespace mqtt_dataio
