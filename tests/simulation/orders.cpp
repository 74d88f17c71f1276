/*
 * Keeps a log of acceptances, the newest at its end, and judges each request against it. `judge`
 * changes nothing, so an obeyed request must be reported through `accepted` before later verdicts
 * can take it into account. `restore` cuts the log down to what a new controller remembers.
 */
#include "simulation/orders.h"

#include <algorithm>

#include "tools/sha256.h"

namespace simulation {

namespace {
constexpr std::size_t kDigestBytes = 16;
}  // namespace

OrderModel::Outcome OrderModel::judge(const std::string& digest, const Payload& payload,
                                      bool retained, std::uint64_t publication) const {
    const bool accepted = std::any_of(log_.begin(), log_.end(),
                                      [&](const Acceptance& a) { return a.digest == digest; });
    // With A and then B accepted, a retained B is obeyed as the standing order, a retained A from
    // its accepted publication is ignored, and A from another publication may go either way. The
    // payload's own validity matters only in this first branch.
    if (!retained || !accepted || last() == digest) {
        return payload.acceptable() ? Outcome::kObeyed : Outcome::kRefused;
    }
    return accepted_before(digest, publication) ? Outcome::kIgnored : Outcome::kEither;
}

bool OrderModel::accepted_before(const std::string& digest, std::uint64_t publication) const {
    return std::any_of(log_.begin(), log_.end(), [&](const Acceptance& a) {
        return a.digest == digest && a.publication == publication;
    });
}

void OrderModel::accepted(const std::string& digest, std::uint64_t publication) {
    log_.push_back(Acceptance{digest, publication});
}

void OrderModel::restore(const std::deque<std::string>& remembered) {
    std::vector<Acceptance> kept;
    for (const Acceptance& a : log_) {
        if (std::find(remembered.begin(), remembered.end(), a.digest) != remembered.end()) {
            kept.push_back(a);
        }
    }
    log_ = std::move(kept);
    // `last` decides which order stands, so the log must end with the newest remembered digest.
    // Only the digest is known here, so the publication is given as 0.
    if (!remembered.empty() && last() != remembered.front()) {
        log_.push_back(Acceptance{remembered.front(), 0});
    }
}

std::string OrderModel::digest(const tools::Bytes& payload) {
    static const char kDigits[] = "0123456789abcdef";
    const tools::Sha256Digest full = tools::sha256(payload.data(), payload.size());
    std::string text;
    for (std::size_t i = 0; i < kDigestBytes; ++i) {
        text += kDigits[full[i] >> 4];
        text += kDigits[full[i] & 0x0F];
    }
    return text;
}

int OrderModel::colour(const std::string& status) {
    std::string folded = status;
    for (char& c : folded) {
        // Folds ASCII letters only, whatever the locale: "GREEN" gives 1, while "green " with a
        // trailing space gives 0.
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
