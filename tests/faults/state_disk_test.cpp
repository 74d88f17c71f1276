// The state file through the built service, gate-sim and a private broker
// that keeps a retained order: on a working directory that is a 256 KiB
// tmpfs of the test's own (in a mount namespace of its thread, so that
// nothing outside sees it), a save that fails while the disk is full or
// read-only is tried again once the disk is mended, so that an order that
// cancelled the retained one stays cancelled after a restart; and a service
// killed right after its newest order is on the disk keeps it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include "faults/fault_fixture.h"
#include "gate/request_history.h"
#include "support/rename_watch.h"
#include "tools/error_text.h"

namespace faulttest {
namespace {

constexpr int kGreen = 1;
constexpr int kYellow = 2;
constexpr int kRed = 3;  // the initial colour
const char* const kStale = "retained control request already taken, ignored";
const char* const kWrittenAgain = "state file state.json written again";

gate::RequestDigest digest_of(const std::string& payload) {
    return gate::request_digest(tools::Bytes(payload.begin(), payload.end()));
}

// Whether the state file's `text` holds `colour`'s request as the last one
// accepted (and, with `stale`, that one as accepted before it).
bool holds(const std::string& text, const std::string& colour, const std::string& stale = "") {
    try {
        const gate::RequestHistory history = gate::RequestHistory::from_state(text);
        using Retained = gate::RequestHistory::Retained;
        return history.judge(digest_of(request(colour))) == Retained::kStandingOrder &&
               (stale.empty() || history.judge(digest_of(request(stale))) == Retained::kStale);
    } catch (const std::exception&) {
        return false;
    }
}

// A tmpfs of 256 KiB mounted over `path` in a mount namespace of the calling
// thread's own, which the processes it starts inherit; unmounted with the
// object. `refusal` says why there is none.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path) : path_(path) {
        if (::unshare(CLONE_NEWNS) != 0) {
            refusal_ = std::string("unshare(CLONE_NEWNS): ") + tools::error_text(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refusal_ = std::string("making / private: ") + tools::error_text(errno);
        } else if (::mount("tmpfs", path.c_str(), "tmpfs", 0, kOptions) != 0) {
            refusal_ = std::string("mounting a tmpfs: ") + tools::error_text(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& refusal() const { return refusal_; }

    testing::AssertionResult remount(bool read_only) {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        if (::mount(nullptr, path_.c_str(), nullptr, flags, kOptions) != 0) {
            return testing::AssertionFailure() << "remount: " << tools::error_text(errno);
        }
        return testing::AssertionSuccess();
    }
    // Writes `name` until the disk has no space left.
    testing::AssertionResult fill(const std::string& name) {
        const std::string file = path_ + "/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return testing::AssertionFailure()
                   << "open " << file << ": " << tools::error_text(errno);
        }
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int error = errno;
        ::close(fd);
        if (error != ENOSPC) {
            return testing::AssertionFailure() << "filling: " << tools::error_text(error);
        }
        return testing::AssertionSuccess();
    }

  private:
    static constexpr const char* kOptions = "size=256k,mode=0700";
    const std::string path_;
    std::string refusal_;
    bool mounted_ = false;
};

// How the disk fails, the reason the service names, and how it is mended.
struct DiskFault {
    const char* name;
    const char* reason;
    bool read_only;  // else full
};

void PrintTo(const DiskFault& fault, std::ostream* out) {
    *out << fault.name;
}

class StateDisk : public Faults, public testing::WithParamInterface<DiskFault> {
  protected:
    StateDisk() : Faults(testsupport::MosquittoBroker::Options()), disk_(work_.path()) {}

    void SetUp() override {
        if (!disk_.refusal().empty()) {
            GTEST_SKIP() << "no tmpfs of the test's own: " << disk_.refusal();
        }
    }
    void TearDown() override {
        service_.reset();  // off the disk before it goes
    }

    testing::AssertionResult break_disk() {
        return GetParam().read_only ? disk_.remount(true) : disk_.fill("filler");
    }
    testing::AssertionResult mend_disk() {
        if (GetParam().read_only) {
            return disk_.remount(false);
        }
        if (::unlink(work_.file("filler").c_str()) != 0) {
            return testing::AssertionFailure() << "unlink: " << tools::error_text(errno);
        }
        return testing::AssertionSuccess();
    }
    void publish(const std::string& colour, bool retained) {
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        ASSERT_TRUE(observer.publish(kControlTopic, request(colour), retained));
    }

    SmallDisk disk_;
};

TEST_P(StateDisk, AnOrderNotWrittenWhileTheDiskFailsIsWrittenOnceItIsMended) {
    GateSim sim(work_, {"--baud=9600"});
    ASSERT_TRUE(start_on(sim, {}));
    ASSERT_NO_FATAL_FAILURE(publish("green", true));
    ASSERT_TRUE(gates_hold(sim, kGreen, kLongPatience));
    ASSERT_TRUE(wait_until([&] { return holds(work_.read("state.json"), "green"); }, kLongPatience))
        << work_.read("state.json");

    ASSERT_TRUE(break_disk());
    ASSERT_NO_FATAL_FAILURE(publish("red", false));
    const std::string failure =
        std::string("state file state.json not written: ") + GetParam().reason;
    ASSERT_TRUE(service_->wait_for_stderr(failure, kLongPatience)) << service_->stderr_text();
    ASSERT_TRUE(gates_hold(sim, kRed, kLongPatience));
    EXPECT_TRUE(holds(work_.read("state.json"), "green"));

    ASSERT_TRUE(mend_disk());
    ASSERT_TRUE(service_->wait_for_stdout(kWrittenAgain, kLongPatience));
    EXPECT_TRUE(holds(work_.read("state.json"), "red", "green")) << work_.read("state.json");
    EXPECT_EQ(count_of(service_->stderr_text(), "not written"), 1U) << service_->stderr_text();
    EXPECT_EQ(stop_with(SIGTERM).status, 15);

    // The broker sends the retained green again: cancelled, it stays so.
    start(config(sim.path()));
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    ASSERT_TRUE(service_->wait_for_stdout(kStale, kLongPatience)) << service_->stdout_text();
    EXPECT_TRUE(gates_hold(sim, kRed, kLongPatience));
    EXPECT_EQ(count_of(service_->stdout_text(), "to green"), 0U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

INSTANTIATE_TEST_SUITE_P(Faults, StateDisk,
                         testing::Values(DiskFault{"Full", "No space left on device", false},
                                         DiskFault{"ReadOnly", "Read-only file system", true}),
                         [](const testing::TestParamInfo<DiskFault>& fault) {
                             return std::string(fault.param.name);
                         });

class StateKill : public Faults {
  protected:
    void publish_all(const std::vector<std::pair<std::string, bool>>& orders) {
        mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
        for (const auto& order : orders) {
            ASSERT_TRUE(observer.publish(kControlTopic, request(order.first), order.second));
        }
    }
};

// After a flood of retained and one-off orders, a one-off yellow; the
// service is killed as soon as the state file is renamed after yellow's
// first frame: the file holds yellow, and the retained green that yellow
// replaced stays replaced after the restart.
TEST_F(StateKill, AKillRightAfterTheNewestOrderIsOnTheDiskKeepsIt) {
    GateSim sim(work_, {"--baud=9600"});
    ASSERT_TRUE(start_on(sim, {}));
    std::vector<std::pair<std::string, bool>> flood;
    for (int i = 0; i < 12; ++i) {
        flood.emplace_back(i % 3 == 0 ? "red" : i % 3 == 1 ? "yellow" : "green", i % 2 == 0);
    }
    flood.emplace_back("green", true);
    ASSERT_NO_FATAL_FAILURE(publish_all(flood));
    ASSERT_TRUE(gates_hold(sim, kGreen, kLongPatience));
    ASSERT_TRUE(wait_until([&] { return holds(work_.read("state.json"), "green"); }, kLongPatience))
        << work_.read("state.json");

    testsupport::RenameWatch renames(work_.path(), "state.json");
    const std::size_t yellow_frames = commands_with(sim.process().stdout_text(), kYellow);
    ASSERT_NO_FATAL_FAILURE(publish_all({{"yellow", false}}));
    ASSERT_TRUE(wait_until(
        [&] { return commands_with(sim.process().stdout_text(), kYellow) > yellow_frames; },
        kLongPatience));
    ASSERT_TRUE(renames.next(kLongPatience));
    service_->send_signal(SIGKILL);
    EXPECT_EQ(service_->wait_exit(kLongPatience).signal, SIGKILL);
    EXPECT_TRUE(holds(work_.read("state.json"), "yellow", "green")) << work_.read("state.json");

    // The next service starts on a quiet bus, once gate-sim has answered
    // the frame that the killed one left.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string bus = sim.process().stdout_text();
            return count_of(bus, "\nrx ") == count_of(bus, "\ntx ");
        },
        kLongPatience));
    start(config(sim.path()));
    ASSERT_TRUE(subscribed()) << service_->stdout_text();
    ASSERT_TRUE(service_->wait_for_stdout(kStale, kLongPatience)) << service_->stdout_text();
    EXPECT_TRUE(gates_hold(sim, kRed, kLongPatience));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

}  // namespace
}  // namespace faulttest
