#include "fuzz_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gate/command_frame.h"
#include "support/gate_frames.h"

namespace fuzzbus {

const std::map<int, std::string> kGates = {{1, "1"}, {2, "2"}, {3, "3"}};

namespace {
constexpr int kHighestColour = gate::command_value(gate::Colour::kRed);
}  // namespace

void fail(const char* what) {
    std::fprintf(stderr, "fuzz bus: %s\n", what);
    std::abort();
}

std::unique_ptr<BarrierGateControl> FrameBus::controller(bool local_echo) {
    nlohmann::json config = {{"self_id", kSelfId},
                             {"uart", "fuzz-bus"},
                             {"report_topic", "fuzz/ctl-1/status"},
                             {"control_topic", kControlTopic},
                             {"local_echo", local_echo},
                             {"quiet", true},
                             // No resend by time: only the input moves the queue.
                             {"response_timeout_ms", 3600000}};
    return std::make_unique<BarrierGateControl>(
        config, kGates, "red", gate::Environment{*this, broker_, *this, *this, *this});
}

void FrameBus::arrive(gate::Clock::duration after, const Bytes& bytes) {
    last_arrival_ += after;
    pieces_.push_back({last_arrival_, bytes});
}

void FrameBus::run(BarrierGateControl& controller, gate::Clock::duration quiet_time) {
    end_ = std::max(last_arrival_, now_) + quiet_time;
    running_ = &controller;
    controller.exec();
    running_ = nullptr;
}

Bytes FrameBus::take_written() {
    Bytes written;
    written.swap(written_);
    return written;
}

std::shared_ptr<gate::BusLink> FrameBus::open(bool) {
    return std::shared_ptr<gate::BusLink>(this, [](gate::BusLink*) {});
}

gate::LinkRead FrameBus::read_waiting(unsigned char* buffer, std::size_t size) {
    gate::LinkRead read;
    if (pieces_.empty() || pieces_.front().at > now_) {
        return read;
    }
    Piece& piece = pieces_.front();
    read.count = std::min(size, piece.bytes.size());
    std::copy(piece.bytes.begin(), piece.bytes.begin() + static_cast<long>(read.count), buffer);
    piece.bytes.erase(piece.bytes.begin(), piece.bytes.begin() + static_cast<long>(read.count));
    if (piece.bytes.empty()) {
        pieces_.pop_front();
    }
    return read;
}

int FrameBus::write_frame(const unsigned char* data, std::size_t size) {
    written_.insert(written_.end(), data, data + size);
    return 0;
}

void FrameBus::pause(gate::Clock::duration, gate::Clock::time_point next_deadline) {
    gate::Clock::time_point next = next_deadline;
    if (!pieces_.empty()) {
        next = std::min(next, pieces_.front().at);
    }
    if (pieces_.empty() && next > end_) {
        running_->stop();
        return;
    }
    now_ = std::max(next, now_ + gate::Clock::duration(1));
}

void check_frames(const Bytes& written) {
    if (written.size() % gate::kCommandFrameSize != 0) {
        fail("the controller wrote a partial frame");
    }
    int previous = 0;
    for (std::size_t at = 0; at < written.size(); at += gate::kCommandFrameSize) {
        const int address = written[at];
        const int value = written[at + 5];
        const Bytes expected = testsupport::command(address, value);
        if (!std::equal(expected.begin(), expected.end(), written.begin() + at)) {
            fail("the controller wrote something other than a command frame");
        }
        if (kGates.count(address) == 0) {
            fail("the controller commanded a gate that is not on its bus");
        }
        if (value > kHighestColour) {
            fail("the controller commanded a value that is no colour");
        }
        if (address < previous) {
            fail("the controller went back to a lower gate");
        }
        previous = address;
    }
}

}  // namespace fuzzbus
