#include "gate/request_history.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tools/sha256.h"

namespace gate {

namespace {

const char* const kAcceptedKey = "accepted_requests";
const char* const kEarlierFormKey = "retained_control_request";
const char* const kCommandedKey = "commanded";

const char* const kByTexts[] = {"request", "failsafe", "initial"};

std::optional<Commanded> commanded_from(const nlohmann::json& state) {
    const auto member = state.find(kCommandedKey);
    if (member == state.end() || !member->is_object()) {
        return std::nullopt;
    }
    const auto colour = member->find("colour");
    const auto by = member->find("by");
    if (colour == member->end() || !colour->is_string() || by == member->end() ||
        !by->is_string()) {
        return std::nullopt;
    }
    Commanded commanded;
    commanded.colour = colour_from_text(colour->get<std::string>());
    if (commanded.colour == Colour::kUnknown && colour->get<std::string>() != "unknown") {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < sizeof kByTexts / sizeof kByTexts[0]; ++i) {
        if (by->get<std::string>() == kByTexts[i]) {
            commanded.by = static_cast<Commanded::By>(i);
            return commanded;
        }
    }
    return std::nullopt;
}

// Derives from std::runtime_error so that StateFile::load(), which catches std::exception, can log
// the reason and go on with an empty history.
struct NotAStateFile : std::runtime_error {
    NotAStateFile() : std::runtime_error("not a state file") {}
};

std::string to_hex(const unsigned char* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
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
    throw NotAStateFile();
}

tools::Bytes from_hex(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw NotAStateFile();
    }
    tools::Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Two digits make one byte: "1f" gives 1 << 4 | 15, which is 31.
        bytes.push_back(
            static_cast<unsigned char>(hex_digit(text[i]) << 4 | hex_digit(text[i + 1])));
    }
    return bytes;
}

RequestDigest digest_from_hex(const nlohmann::json& value) {
    if (!value.is_string()) {
        throw NotAStateFile();
    }
    const tools::Bytes bytes = from_hex(value.get<std::string>());
    RequestDigest digest;
    if (bytes.size() != digest.size()) {
        throw NotAStateFile();
    }
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

}  // namespace

RequestDigest request_digest(const tools::Bytes& payload) {
    const tools::Sha256Digest full = tools::sha256(payload.data(), payload.size());
    RequestDigest digest;
    std::copy(full.begin(), full.begin() + digest.size(), digest.begin());
    return digest;
}

RequestHistory::Retained RequestHistory::judge(const RequestDigest& digest) const {
    // An empty optional equals no digest, so a history without a last request goes on to the
    // search.
    if (last_ == digest) {
        return Retained::kStandingOrder;
    }
    if (std::find(earlier_.begin(), earlier_.end(), digest) != earlier_.end()) {
        return Retained::kStale;
    }
    return Retained::kNew;
}

void RequestHistory::accepted(const RequestDigest& digest) {
    const std::size_t since = size() - before_subscription_;
    if (last_ == digest) {
        if (since == 0) {
            --before_subscription_;  // taken again after the subscription
        }
        return;
    }
    const auto before = std::find(earlier_.begin(), earlier_.end(), digest);
    if (before != earlier_.end()) {
        const std::size_t position =
            (last_ ? 1 : 0) + static_cast<std::size_t>(before - earlier_.begin());
        if (position >= since) {
            --before_subscription_;
        }
        earlier_.erase(before);
    }
    if (last_) {
        earlier_.push_front(*last_);
    }
    last_ = digest;
    if (size() > kRemembered) {
        keep_earlier(kRemembered - 1);
    }
    ++changes_;
}

void RequestHistory::retained_delivered(const RequestDigest& digest) {
    const bool earlier =
        last_ != digest && std::find(earlier_.begin(), earlier_.end(), digest) != earlier_.end();
    before_subscription_ = 0;
    if (earlier_.size() == (earlier ? 1 : 0)) {
        return;
    }
    earlier_.clear();
    if (earlier) {
        earlier_.push_back(digest);
    }
    ++changes_;
}

bool RequestHistory::renewal_due(Clock::time_point now) const {
    // Patience only where the subscription would forget something.
    return size() - before_subscription_ >= kRenewAt &&
           (before_subscription_ == 0 || !asked_at_ || now - *asked_at_ >= kRetainedPatience);
}

void RequestHistory::renewal_asked(Clock::time_point now) {
    asked_at_ = now;
    const std::size_t held = size();
    const std::size_t since = held - before_subscription_;  // the last one among them
    keep_earlier(last_ && since > 0 ? since - 1 : since);
    before_subscription_ = size();
    if (size() != held) {
        ++changes_;
    }
}

void RequestHistory::keep_earlier(std::size_t kept) {
    if (earlier_.size() <= kept) {
        return;
    }
    const std::size_t forgotten = earlier_.size() - kept;
    earlier_.resize(kept);
    before_subscription_ -= std::min(before_subscription_, forgotten);
}

void RequestHistory::commanded(const Commanded& commanded) {
    if (!(commanded_ && *commanded_ == commanded)) {
        commanded_ = commanded;
        ++changes_;
    }
}

std::string RequestHistory::to_state() const {
    nlohmann::json digests = nlohmann::json::array();
    if (last_) {
        digests.push_back(to_hex(last_->data(), last_->size()));
    }
    for (const RequestDigest& digest : earlier_) {
        digests.push_back(to_hex(digest.data(), digest.size()));
    }
    nlohmann::json state = {{kAcceptedKey, digests}};
    if (commanded_) {
        state[kCommandedKey] = {{"colour", colour_text(commanded_->colour)},
                                {"by", kByTexts[static_cast<int>(commanded_->by)]}};
    }
    return state.dump() + "\n";
}

RequestHistory RequestHistory::from_state(const std::string& text) {
    const nlohmann::json state = nlohmann::json::parse(text);
    if (!state.is_object()) {
        throw NotAStateFile();
    }
    RequestHistory history;
    const auto accepted = state.find(kAcceptedKey);
    if (accepted != state.end() && accepted->is_array()) {
        const std::size_t kept = std::min(accepted->size(), kRemembered);
        for (std::size_t i = 0; i < kept; ++i) {
            const RequestDigest digest = digest_from_hex((*accepted)[i]);
            if (i == 0) {
                history.last_ = digest;
            } else {
                history.earlier_.push_back(digest);
            }
        }
        history.before_subscription_ = history.size();
        history.commanded_ = commanded_from(state);
        return history;
    }
    const auto earlier_form = state.find(kEarlierFormKey);
    if (earlier_form != state.end() && earlier_form->is_string()) {
        history.earlier_.push_back(request_digest(from_hex(earlier_form->get<std::string>())));
        history.before_subscription_ = history.size();
        return history;
    }
    throw NotAStateFile();
}

}  // namespace gate
