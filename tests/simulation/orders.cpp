/*
 * Decides what becomes of a control message from the digests of the requests accepted before it.
 * judge() changes nothing; accepted() alone moves a digest to the front, so it must follow the
 * judgement: called first, it would make an old retained order look like the standing one.
 */
#include "simulation/orders.h"

#include <algorithm>

#include "tools/sha256.h"

namespace simulation {

namespace {
constexpr std::size_t kDigestBytes = 16;
}  // namespace

OrderModel::Outcome OrderModel::judge(const std::string& digest, const Payload& payload,
                                      bool retained) const {
    // After A and then B were accepted, a retained B is judged on its content and a retained A is
    // ignored, while A without the flag may be obeyed again.
    if (retained && remembered_before(digest)) {
        return Outcome::kIgnored;
    }
    return payload.acceptable() ? Outcome::kObeyed : Outcome::kRefused;
}

bool OrderModel::remembered_before(const std::string& digest) const {
    return !remembered_.empty() && remembered_.front() != digest &&
           std::find(remembered_.begin(), remembered_.end(), digest) != remembered_.end();
}

void OrderModel::accepted(const std::string& digest) {
    // Removing the earlier copy keeps each digest unique, so the list grows by one at most and a
    // single pop_back() restores the limit.
    const auto before = std::find(remembered_.begin(), remembered_.end(), digest);
    if (before != remembered_.end()) {
        remembered_.erase(before);
    }
    remembered_.push_front(digest);
    if (remembered_.size() > kRemembered) {
        remembered_.pop_back();
    }
}

std::string OrderModel::digest(const tools::Bytes& payload) {
    static const char kDigits[] = "0123456789abcdef";
    const tools::Sha256Digest full = tools::sha256(payload.data(), payload.size());
    std::string text;
    // Two digits a byte, high half first, give 32 characters.
    for (std::size_t i = 0; i < kDigestBytes; ++i) {
        text += kDigits[full[i] >> 4];
        text += kDigits[full[i] & 0x0F];
    }
    return text;
}

int OrderModel::colour(const std::string& status) {
    std::string folded = status;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (folded == "green") {
        return 1;
    }
    if (folded == "yellow") {
        return 2;
    }
    return folded == "red" ? 3 : 0;
}

std::string OrderModel::colour_text(int colour) {
    switch (colour) {
        case 1:
            return "green";
        case 2:
            return "yellow";
        case 3:
            return "red";
        default:
            return "unknown";
    }
}

}  // namespace simulation
