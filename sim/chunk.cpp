/*
 * Turns bytes and their due times into chunks for a writer to send in order. plan_reply works out
 * one due time per byte and leaves the grouping to timed_bytes; for a split reply it groups the
 * two pieces separately and joins them.
 */
#include "sim/chunk.h"

namespace gatesim {

std::vector<Chunk> timed_bytes(const Bytes& bytes, const std::vector<TimePoint>& dues,
                               const std::string& line) {
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only the latest chunk is compared, which is why the due times must not decrease.
        if (chunks.empty() || chunks.back().due != dues[i]) {
            chunks.push_back({dues[i], Duration::zero(), {}, {}});
        }
        chunks.back().bytes.push_back(bytes[i]);
    }
    if (!chunks.empty()) {
        chunks.back().line = line;
    }
    return chunks;
}

std::vector<Chunk> plan_reply(const Bytes& reply, TimePoint start, const WireTiming& timing,
                              std::optional<Duration> split_pause, const std::string& line) {
    const Duration pause = split_pause.value_or(Duration::zero());
    std::vector<TimePoint> dues;
    for (std::size_t k = 0; k < reply.size(); ++k) {
        // With a pause of 20 ms, bytes 0 to 2 are due after 1 to 3 characters, and byte 3 after 4
        // characters plus 20 ms.
        dues.push_back(start + timing.characters(k + 1) +
                       (k < kSplitAt ? Duration::zero() : pause));
    }
    if (!split_pause) {
        return timed_bytes(reply, dues, line);
    }
    const auto cut = static_cast<std::ptrdiff_t>(kSplitAt);
    std::vector<Chunk> chunks = timed_bytes(Bytes(reply.begin(), reply.begin() + cut),
                                            {dues.begin(), dues.begin() + cut}, "");
    std::vector<Chunk> rest = timed_bytes(Bytes(reply.begin() + cut, reply.end()),
                                          {dues.begin() + cut, dues.end()}, line);
    // Only the first chunk after the break needs the gap. front() relies on the reply being longer
    // than kSplitAt.
    rest.front().min_gap = pause;
    chunks.insert(chunks.end(), rest.begin(), rest.end());
    return chunks;
}

}  // namespace gatesim
