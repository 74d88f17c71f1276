// What the service does with a bus device path that is no terminal of its
// own: a plain file, a pipe, a directory, or a terminal that another process
// holds. It never writes to such a thing, says once what is wrong, and keeps
// trying the path as it would a missing device.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service_fixture.h"

namespace servicetest {
namespace {

using testsupport::ChildProcess;

class BusDevice : public Service {
  protected:
    // Waits until the service has published `count` reports: the loop has run
    // for about that many seconds, and tried the device again meanwhile.
    bool ran_for_reports(std::size_t count) {
        return wait_for_occurrences([this] { return service_->stdout_text(); },
                                    "publish traffic light states: ", count, kPatience);
    }
};

TEST_F(BusDevice, APathThatIsNoTerminalIsNeverUsed) {
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        std::vector<std::string> lines;  // on standard error, once each
    } cases[] = {
        {"a plain file",
         [](const std::string& path) { ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)); },
         {"tcgetattr error: Inappropriate ioctl for device", "is not a terminal"}},
        {"a pipe",
         [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         {"tcgetattr error: Inappropriate ioctl for device", "is not a terminal"}},
        {"a directory",
         [](const std::string& path) { ::mkdir(path.c_str(), 0700); },
         {"can't open uart ", ": Is a directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("bus");
        c.make(path);
        start(config(path));
        // The attempts at 1 s and 3 s find it the same.
        ASSERT_TRUE(ran_for_reports(4));
        EXPECT_EQ(stop_with(SIGTERM).status, 15);
        const std::string err = service_->stderr_text();
        for (const std::string& line : c.lines) {
            EXPECT_EQ(count_of(err, line), 1U) << line << " in " << err;
        }
        EXPECT_EQ(count_of(err, "reopened"), 0U) << err;
        EXPECT_EQ(count_of(err, "cannot be opened"), 0U) << err;
        struct stat seen {};
        ASSERT_EQ(::lstat(path.c_str(), &seen), 0);
        if (S_ISREG(seen.st_mode)) {
            EXPECT_EQ(seen.st_size, 0);  // nothing written into it
        }
    }
}

TEST_F(BusDevice, ATerminalThatAnotherServiceHoldsIsLeftToIt) {
    start(config(bus_.slave_path()));
    ASSERT_EQ(bus_.read_exactly(8, kPatience), command(1, 3));
    testsupport::TempDir other_dir;
    ChildProcess other(
        {BARRIER_GATE_BIN, other_dir.write("config.json", config(bus_.slave_path()).dump())},
        other_dir.path());
    ASSERT_TRUE(other.wait_for_stderr("uart " + bus_.slave_path() + " is in use by another process",
                                      kPatience));
    // The other one sends nothing.
    EXPECT_EQ(bus_.read_until_quiet(kQuiet), Bytes{});
    other.send_signal(SIGTERM);
    EXPECT_EQ(other.wait_exit(kPatience).status, 15);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(BusDevice, AReopenThatFailsSaysWhyOnceAndAgainWhenTheReasonChanges) {
    testsupport::TempDir dir;
    const std::string path = dir.file("bus");
    start(config(path));
    ASSERT_TRUE(service_->wait_for_stderr("can't open uart " + path, kPatience));
    ASSERT_TRUE(ran_for_reports(2));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_TRUE(service_->wait_for_stderr("uart " + path + " cannot be opened: Is a directory",
                                          seconds(20)));
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_TRUE(service_->wait_for_stderr(
        "uart " + path + " cannot be opened: No such file or directory", seconds(40)));
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    EXPECT_EQ(count_of(service_->stderr_text(), "cannot be opened: Is a directory"), 1U);
}

}  // namespace
}  // namespace servicetest
