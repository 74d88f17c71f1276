#include "gate/gate_status.h"

namespace gate {

namespace {

// Indexed by status code. The spellings are the gates' own and are relied on
// by whoever reads the log: keep them.
const char* const kStatusTexts[] = {
    "unknown",      "initilized",    "opening",          "opened",   "closing",
    "closed",       "close_blocked", "open_blocked",     "stopping", "studdy",
    "system_reset", "reset_needed",  "remote_always_on",
};

constexpr unsigned kStatusTextCount = sizeof kStatusTexts / sizeof kStatusTexts[0];

}  // namespace

std::string status_code_text(unsigned short code) {
    return code < kStatusTextCount ? kStatusTexts[code] : "unknown";
}

}  // namespace gate
