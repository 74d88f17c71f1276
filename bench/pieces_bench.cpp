// bench-pieces: Google Benchmark timings of the in-process pieces on the path
// of one exchange: the checksum, building a command frame, gathering a reply,
// checking and logging it, and the queue's decision that answers it. Lines
// that the pieces log go to /dev/null, through the same LogLine writes as in
// service.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <vector>

#include "gate/bus_timing.h"
#include "gate/command_frame.h"
#include "gate/command_queue.h"
#include "gate/reply_check.h"
#include "gate/reply_framer.h"
#include "tools/crc16.h"

namespace {

// 01 03 02 00 05 78 47: gate 1's status reply carrying status word 5.
const gate::Bytes kStatusReply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
constexpr int kGates = 32;

// Sends std::cout to /dev/null while it lives.
class QuietStdout {
  public:
    QuietStdout() : null_("/dev/null"), saved_(std::cout.rdbuf(null_.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(saved_); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    std::ofstream null_;
    std::streambuf* saved_;
};

constexpr gate::Colour kGreen = gate::Colour::kGreen;

// The Barrier map of kGates gates.
std::map<int, std::string> all_gates() {
    std::map<int, std::string> gates;
    for (int id = 1; id <= kGates; ++id) {
        gates.emplace(id, std::to_string(id));
    }
    return gates;
}

gate::CommandQueue make_queue() {
    return gate::CommandQueue(gate::ExchangeLimits{std::chrono::milliseconds(500), 2});
}

void BM_Crc16(benchmark::State& state) {
    const std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0xA5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools::crc16(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(6)->Arg(1024);

void BM_BuildCommandFrame(benchmark::State& state) {
    int address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gate::build_command_frame(++address & 0xFF, 3));
    }
}
BENCHMARK(BM_BuildCommandFrame);

// A 7-byte reply gathered from reads of range(0) bytes each, then taken once
// t3.5 has passed.
void BM_GatherReply(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const auto gap = gate::inter_frame_gap(gate::kBusBaud);
    gate::ReplyFramer framer(gap, std::chrono::milliseconds(20));
    gate::Clock::time_point now{};
    for (auto _ : state) {
        for (std::size_t at = 0; at < kStatusReply.size(); at += piece) {
            const std::size_t count = std::min(piece, kStatusReply.size() - at);
            std::memcpy(framer.space(), kStatusReply.data() + at, count);
            framer.appended(count, now);
        }
        now += gap;
        benchmark::DoNotOptimize(framer.take(now, nullptr));
    }
}
BENCHMARK(BM_GatherReply)->Arg(7)->Arg(1);

// What the polling loop does with a gathered reply before the queue: the dump
// line, the checksum check and the "crc check ok!" line.
void BM_DumpAndCheckReply(benchmark::State& state) {
    const QuietStdout quiet;
    for (auto _ : state) {
        gate::dump_reply(kStatusReply);
        benchmark::DoNotOptimize(gate::check_reply(kStatusReply));
    }
}
BENCHMARK(BM_DumpAndCheckReply);

// The queue's step for a status reply: the acknowledged command goes and the
// next gate's frame is built.
void BM_AcknowledgeAndSendNext(benchmark::State& state) {
    const std::map<int, std::string> gates = all_gates();
    gate::CommandQueue queue = make_queue();
    const gate::Clock::time_point now{};
    for (auto _ : state) {
        if (queue.pending().size() < 2) {
            state.PauseTiming();
            queue.replace(gates, kGreen, now);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(queue.reply({queue.in_flight().value_or(0), true, 5, now}, now));
    }
}
BENCHMARK(BM_AcknowledgeAndSendNext);

// A control request's queue work: 32 commands queued, the first frame built.
void BM_ReplaceQueue(benchmark::State& state) {
    const std::map<int, std::string> gates = all_gates();
    gate::CommandQueue queue = make_queue();
    const gate::Clock::time_point now{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.replace(gates, kGreen, now));
    }
}
BENCHMARK(BM_ReplaceQueue);

}  // namespace

BENCHMARK_MAIN();
