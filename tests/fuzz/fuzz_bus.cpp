#include "fuzz_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "gate/command_frame.h"
#include "support/gate_frames.h"

namespace fuzzbus {

const std::map<int, std::string> kGates = {{1, "1"}, {2, "2"}, {3, "3"}};

namespace {

constexpr int kHighestColour = BarrierGateControl::GATE_RED;

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr ? base : "/tmp") + "/barrier-gate-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("cannot create the temporary directory");
    }
    return pattern;
}

}  // namespace

void fail(const char* what) {
    std::fprintf(stderr, "fuzz bus: %s\n", what);
    std::abort();
}

FrameBus::FrameBus() : dir_(make_temp_dir()), path_(dir_ + "/bus") {
    if (::mkfifo(path_.c_str(), 0600) != 0) {
        fail("cannot create the pipe");
    }
    // Opening the reading end without waiting for a writer: the controller
    // opens the pipe for reading and writing, and may be created later.
    read_fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (read_fd_ < 0) {
        fail("cannot open the pipe");
    }
}

FrameBus::~FrameBus() {
    ::close(read_fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

std::unique_ptr<BarrierGateControl> FrameBus::controller(bool local_echo) {
    nlohmann::json config = {{"self_id", kSelfId},
                             {"uart", path_},
                             {"report_topic", "fuzz/ctl-1/status"},
                             {"control_topic", kControlTopic},
                             {"local_echo", local_echo}};
    return std::make_unique<BarrierGateControl>(config, kGates, "red");
}

Bytes FrameBus::take_written() {
    Bytes written;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
        if (n > 0) {
            written.insert(written.end(), chunk, chunk + n);
        } else if (n == 0 || errno == EAGAIN) {
            return written;
        } else if (errno != EINTR) {
            fail("cannot read the pipe");
        }
    }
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
        if (!std::equal(expected.begin(), expected.end(), written.data() + at)) {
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
