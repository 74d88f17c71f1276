/*
 * Times one request at a time: it is published to the broker, the frames it causes are taken from
 * the tap on the bus, and a second thread waits meanwhile for the rename of state.json. Each
 * condition gets a fresh rig, on which requests are repeated until one is obeyed; then come the
 * uncounted warm-up and the counted requests, whose sweeps are reduced to gaps in a SaveSeries.
 */
#include "bench/save_latency.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "bench/bus_watch.h"
#include "bench/rig.h"
#include "gate/command_frame.h"
#include "mqtt/mqtt_test_support.h"
#include "support/rename_watch.h"

namespace bench {

namespace {

using std::chrono::milliseconds;

constexpr int kGates = 4;
constexpr int kWarmUp = 10;
constexpr milliseconds kFrameWait{2000};
constexpr milliseconds kQuiet{50};
constexpr milliseconds kSweepWait{10000};
constexpr std::size_t kWriterBytes = std::size_t{64} << 20;
const char* const kColours[] = {"green", "red"};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Writes and fsyncs a large file in `directory` over and over, from a thread
// of its own, while it lives.
class DiskWriter {
  public:
    explicit DiskWriter(const std::string& directory)
        : path_(directory + "/disk-writer"), thread_([this] { write(); }) {}
    ~DiskWriter() {
        // Cleared before the join, or the loop would not end. The thread looks at the flag before
        // each block, so the join waits for one block and one fsync at most, and the file is
        // unlinked once nobody writes to it.
        writing_ = false;
        thread_.join();
        ::unlink(path_.c_str());
    }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

  private:
    void write() {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(1 << 20, 'x');
        while (fd >= 0 && writing_) {
            ::lseek(fd, 0, SEEK_SET);
            // 64 blocks of 1 MiB a pass, each pass from offset 0 again, so the file does not grow
            // beyond 64 MiB.
            for (std::size_t done = 0; done < kWriterBytes && writing_; done += block.size()) {
                if (::write(fd, block.data(), block.size()) < 0) {
                    break;
                }
            }
            ::fsync(fd);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    const std::string path_;
    std::atomic<bool> writing_{true};
    // Declared last: the thread starts in the constructor and reads path_ and writing_, which must
    // be initialised by then.
    std::thread thread_;
};

// The first frames of the sweep of one request, and when state.json was
// renamed; none of either that did not come within kFrameWait.
struct Sweep {
    std::vector<Clock::time_point> frames;
    std::optional<Clock::time_point> renamed;
};

Sweep run_request(mqtt_test::Observer& observer, BusWatch& bus, testsupport::RenameWatch& renames,
                  const char* colour) {
    bus.expect_sweep();
    // Started before the request is published, so that the wait is not held up by the reading of
    // frames below. std::launch::async matters: a deferred call would run only at get(), after the
    // last frame.
    auto renamed = std::async(std::launch::async, [&renames] { return renames.next(kFrameWait); });
    observer.publish(kControlTopic, control_request(colour));
    Sweep sweep;
    for (int gate = 0; gate < kGates; ++gate) {
        const std::optional<BusWatch::Frame> frame = bus.next(gate::kCommandFrameSize, kFrameWait);
        // The first missing frame ends the reading, so a silent service costs one wait of 2 s and
        // not four.
        if (!frame) {
            break;
        }
        sweep.frames.push_back(frame->first_byte);
    }
    sweep.renamed = renamed.get();
    // Frames still to come from this sweep would otherwise be taken for the first ones of the next
    // request.
    if (!bus.settle(kQuiet, kSweepWait)) {
        throw std::runtime_error("a sweep did not end");
    }
    return sweep;
}

// Frames at 0, 30, 75 and 105 ms have gaps of 30, 45 and 30: 45 goes to longest_gap_ms, 30 to
// first_gap_ms. A lost request adds to no vector, so all three keep the same length.
void count(const Sweep& sweep, SaveSeries& series) {
    if (sweep.frames.size() != static_cast<std::size_t>(kGates) || !sweep.renamed) {
        ++series.lost;
        return;
    }
    series.to_rename_ms.push_back(ms_between(sweep.frames.front(), *sweep.renamed));
    double longest = 0;
    for (std::size_t i = 1; i < sweep.frames.size(); ++i) {
        const double gap = ms_between(sweep.frames[i - 1], sweep.frames[i]);
        longest = std::max(longest, gap);
        // 0 stands for no gap seen yet; std::min against it would stay at 0.
        series.shortest_gap_ms =
            series.shortest_gap_ms == 0 ? gap : std::min(series.shortest_gap_ms, gap);
    }
    series.longest_gap_ms.push_back(longest);
    series.first_gap_ms.push_back(ms_between(sweep.frames[0], sweep.frames[1]));
}

SaveSeries measure(int requests, const std::string& program, bool beside_writer) {
    testsupport::MosquittoBroker broker;
    GateSim gates(kGates);
    BusWatch bus(gates.path(), kGates);
    Service service(broker, bus.path(), kGates, {{"quiet", true}}, {}, program);
    mqtt_test::Observer observer(broker.port(), broker.user(), broker.password());
    testsupport::RenameWatch renames(service.directory(), "state.json");
    // The service subscribes once connected: until then requests are lost.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Ends on red, and the loop below begins with green, so its first request changes the colour
    // too.
    while (run_request(observer, bus, renames, kColours[1]).frames.empty()) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("the service never obeyed a control request");
        }
    }
    // Made only once the service obeys, and reset before stop(), so neither start nor shutdown
    // competes with the writer.
    std::optional<DiskWriter> writer;
    if (beside_writer) {
        writer.emplace(service.directory());
    }
    SaveSeries series;
    for (int i = 0; i < kWarmUp + requests; ++i) {
        const Sweep sweep = run_request(observer, bus, renames, kColours[i % 2]);
        if (i >= kWarmUp) {
            count(sweep, series);
        }
    }
    writer.reset();
    service.stop();
    return series;
}

}  // namespace

SaveResult measure_save_latency(int requests, const std::string& program) {
    // Braced initialisers are evaluated from left to right: the idle run is over and its rig gone
    // before the writer's run begins.
    return SaveResult{measure(requests, program, false), measure(requests, program, true)};
}

}  // namespace bench
