/*
 * Simulates the bus in simulated time. A written frame is recorded and its answer planned at once
 * as pieces with future moments; reading hands over only bytes whose moment has come. Answers set
 * by script() are used up first, one per frame, before gates_ is asked.
 */
#include "support/scripted_bus.h"

#include <algorithm>
#include <utility>

#include "support/gate_frames.h"

namespace testsupport {

namespace {
constexpr std::size_t kCommandSize = 8;
constexpr unsigned char kWriteRegister = 0x06;
constexpr int kStatusFunction = 3;
}  // namespace

Gates acknowledging_gates(unsigned short word, gate::Clock::duration delay, std::set<int> silent) {
    return [word, delay, silent = std::move(silent)](const Bytes& frame) -> Answer {
        // The size is tested first so that the indexing is valid. Other frames and silent
        // addresses get an empty answer, so nothing arrives.
        if (frame.size() != kCommandSize || frame[1] != kWriteRegister ||
            silent.count(frame[0]) != 0) {
            return {};
        }
        return {{delay, reply(frame[0], kStatusFunction, word)}};
    };
}

void ScriptedBus::arrive(Moment at, Bytes bytes) {
    arrivals_.emplace(at, std::move(bytes));
}

void ScriptedBus::script(std::vector<Answer> answers) {
    for (Answer& answer : answers) {
        scripted_.push_back(std::move(answer));
    }
}

std::optional<Moment> ScriptedBus::next_arrival() const {
    if (arrivals_.empty()) {
        return std::nullopt;
    }
    return arrivals_.begin()->first;
}

std::vector<Bytes> ScriptedBus::frames() const {
    std::vector<Bytes> frames;
    for (const Written& w : written_) {
        frames.push_back(w.frame);
    }
    return frames;
}

std::shared_ptr<gate::BusLink> ScriptedBus::open(bool) {
    // The empty deleter makes this a pointer without ownership: releasing it destroys nothing, and
    // the bus must outlive it.
    return std::shared_ptr<gate::BusLink>(this, [](gate::BusLink*) {});
}

gate::LinkRead ScriptedBus::read_waiting(unsigned char* buffer, std::size_t size) {
    gate::LinkRead read;
    while (read.count < size && !arrivals_.empty() && arrivals_.begin()->first <= time_.now()) {
        Bytes& bytes = arrivals_.begin()->second;
        // A piece may be split: 7 bytes read into a buffer of 5 leave 2, which keep their moment
        // and come first in the next read.
        const std::size_t taken = std::min(size - read.count, bytes.size());
        std::copy_n(bytes.begin(), taken, buffer + read.count);
        read.count += taken;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(taken));
        if (bytes.empty()) {
            arrivals_.erase(arrivals_.begin());
        }
    }
    return read;
}

int ScriptedBus::write_frame(const unsigned char* data, std::size_t size) {
    const Bytes frame(data, data + size);
    written_.push_back({time_.now(), frame});
    Answer answer;
    // An empty scripted answer also uses up its turn and means silence for this frame; gates_ is
    // not asked instead.
    if (!scripted_.empty()) {
        answer = std::move(scripted_.front());
        scripted_.pop_front();
    } else if (gates_) {
        answer = gates_(frame);
    }
    Moment at = time_.now();
    for (Piece& piece : answer) {
        // Delays add up, each counted from the piece before: delays of 10 and 5 ms arrive 10 and
        // 15 ms after the write.
        at += piece.after;
        arrive(at, std::move(piece.bytes));
    }
    return 0;
}

}  // namespace testsupport
