/*
 * Runs gate-sim as a child process and gives the tests its two sides: the bus, through the link it
 * makes, and the commands and printed lines, through its standard streams. SimProcess starts the
 * child, waits for its ready line and only then opens the link. The free functions work on any
 * child, so they also serve tests that start their own. Waits end at a deadline and return what
 * has come by then, so callers must check the amount.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/crc16.h"

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadSize = 256;

// Raw mode keeps the terminal from echoing, translating line ends or acting on control bytes, any
// of which would alter binary frames. O_NOCTTY keeps it from becoming the controlling terminal of
// the test.
int open_raw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    termios raw;
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// Reads at most `most` bytes of what arrives within `wait`; empty when
// nothing does.
Bytes read_within(int fd, milliseconds wait, std::size_t most) {
    pollfd ready{fd, POLLIN, 0};
    // poll takes a negative time as "wait for ever", so a deadline already past is turned into 0.
    if (::poll(&ready, 1, static_cast<int>(std::max<long>(0, wait.count()))) <= 0) {
        return {};
    }
    Bytes got(most);
    const ssize_t n = ::read(fd, got.data(), got.size());
    // A failed read gives no bytes, just as a timeout does.
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return got;
}

bool has_prefix(const std::string& line, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// The first words of the lines that answer a command.
const std::vector<std::string> kAnswers = {"ok ", "error: ", "state"};

std::vector<std::string> lines_with(const std::string& text,
                                    const std::vector<std::string>& prefixes) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (has_prefix(line, prefixes)) {
            found.push_back(line);
        }
    }
    return found;
}

}  // namespace

std::string gate_sim_path() {
    return BARRIER_GATE_BIN_DIR "/gate-sim";
}

// Writes a value to register 0x0505 with function 6: command(1, 3) is 01 06 05 05 00 03 and the
// checksum D9 06.
Bytes command(unsigned char address, unsigned char value) {
    Bytes frame = {address, 0x06, 0x05, 0x05, 0x00, value};
    const auto crc = tools::crc16(frame);
    frame.insert(frame.end(), crc.begin(), crc.end());
    return frame;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Counts from the start of the child's output, so a caller after one more line must ask for the
// earlier ones too. The result can be longer than count, or shorter after a timeout.
std::vector<std::string> wait_for_lines(testsupport::ChildProcess& sim,
                                        const std::vector<std::string>& prefixes, std::size_t count,
                                        milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto found = lines_with(sim.stdout_text(), prefixes);
        if (found.size() >= count || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

std::string tell(testsupport::ChildProcess& sim, const std::string& command, milliseconds timeout) {
    // Counted before the command is written, so an answer to an earlier one is not taken for this
    // one: with 2 answers there, the new one is answers[2].
    const std::size_t before = lines_with(sim.stdout_text(), kAnswers).size();
    sim.write_stdin(command + "\n");
    const auto answers = wait_for_lines(sim, kAnswers, before + 1, timeout);
    // Empty when no answer came in time.
    return answers.size() > before ? answers[before] : "";
}

std::map<int, int> gate_state(testsupport::ChildProcess& sim) {
    const std::string answer = tell(sim, "state");
    std::istringstream words(answer);
    std::string word;
    if (!(words >> word) || word != "state") {
        throw std::runtime_error("no state from gate-sim but \"" + answer + "\"");
    }
    std::map<int, int> values;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == word.npos) {
            throw std::runtime_error("a bad state from gate-sim: \"" + answer + "\"");
        }
        // Reads "1=5 2=3" after the first word as gate 1 at 5 and gate 2 at 3.
        values[std::stoi(word.substr(0, equals))] = std::stoi(word.substr(equals + 1));
    }
    return values;
}

SimProcess::SimProcess(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {gate_sim_path(), "--link", link_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<testsupport::ChildProcess>(
        argv, dir_.path(), std::vector<std::string>{}, testsupport::ChildInput::kPipe);
    // The link may not exist before this line is printed, so opening it earlier could fail.
    if (!child_->wait_for_stdout("ready on " + link_path() + "\n", kPatience)) {
        throw std::runtime_error("gate-sim never got ready: " + child_->stderr_text());
    }
    fd_ = open_raw(link_path());
}

SimProcess::~SimProcess() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SimProcess::reopen() {
    ::close(fd_);
    // open_raw may throw; with -1 in place the destructor does not then close a number that is no
    // longer ours.
    fd_ = -1;
    fd_ = open_raw(link_path());
}

void SimProcess::send(const Bytes& bytes) {
    // A short write counts as a failure too, because half a frame would make the test mean
    // something else.
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("write to the bus failed");
    }
}

Bytes SimProcess::read_exactly(std::size_t count, milliseconds timeout) {
    // One deadline for the whole read, so bytes that trickle in do not extend it.
    const auto deadline = Clock::now() + timeout;
    Bytes got;
    while (got.size() < count && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // Asks for no more than is missing, which leaves later bytes on the bus for the next read.
        const Bytes more = read_within(fd_, left, count - got.size());
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

Bytes SimProcess::read_until_quiet(milliseconds quiet) {
    // The quiet time starts again with each piece, so steady noise would never end the loop
    // without this limit.
    const auto deadline = Clock::now() + kPatience;
    Bytes got;
    while (Clock::now() < deadline) {
        const Bytes more = read_within(fd_, quiet, kReadSize);
        if (more.empty()) {
            break;
        }
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

}  // namespace simtest
