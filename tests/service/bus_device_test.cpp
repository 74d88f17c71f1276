// What the service does with a bus device path that is no terminal of its
// own: a plain file, a pipe, a directory, or a terminal that another process
// holds. It never writes to such a thing, says once what is wrong, and keeps
// trying the path as it would a missing device. A terminal it held is free
// again once it has ended, however it ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service_fixture.h"

namespace servicetest {
namespace {

using testsupport::ChildProcess;

// Whom a service runs as. Root is exempt from a terminal's exclusive mode and
// reads any file; the service's own user is an unprivileged one.
enum class User { kRoot, kUnprivileged };

class BusDevice : public Service {
  protected:
    // Starts a service on bus_ with its configuration written into `dir`, as
    // `user`: an unprivileged one (nobody) is given the directory, the
    // configuration and the bus device, as the unit's user is.
    std::unique_ptr<ChildProcess> start_on_bus(const testsupport::TempDir& dir, User user) {
        const std::string path = dir.write("config.json", config(bus_.slave_path()).dump());
        std::vector<std::string> argv = {BARRIER_GATE_BIN, path};
        if (user == User::kUnprivileged) {
            for (const std::string& given : {dir.path(), path, bus_.slave_path()}) {
                EXPECT_EQ(::chown(given.c_str(), 65534, 65534), 0) << given;
            }
            argv.insert(argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        return std::make_unique<ChildProcess>(argv, dir.path());
    }
    // The gates on bus_ get the initial colour (red) of a service just
    // started: gate 1's command first, then, each acknowledged, 2's and 3's.
    void expect_gates_get_red() {
        const Bytes first = bus_.read_exactly(8, kPatience);
        ASSERT_EQ(first, command(1, 3));
        EXPECT_EQ(testsupport::acknowledge_sweep_to(bus_, first, 3, kPatience),
                  (std::vector<Bytes>{command(2, 3), command(3, 3)}));
    }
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
    for (const User user : {User::kUnprivileged, User::kRoot}) {
        SCOPED_TRACE(user == User::kRoot ? "as root" : "as an unprivileged user");
        testsupport::TempDir dir;
        testsupport::TempDir other_dir;
        const std::unique_ptr<ChildProcess> holder = start_on_bus(dir, user);
        expect_gates_get_red();
        const std::unique_ptr<ChildProcess> other = start_on_bus(other_dir, user);
        ASSERT_TRUE(other->wait_for_stderr(
            "uart " + bus_.slave_path() + " is in use by another process", kPatience));
        // The other one sends nothing.
        EXPECT_EQ(bus_.read_until_quiet(kQuiet), Bytes{});
        for (const auto& service : {other.get(), holder.get()}) {
            service->send_signal(SIGTERM);
            EXPECT_EQ(service->wait_exit(kPatience).status, 15);
        }
    }
}

// An orderly stop or SIGKILL (as the watchdog's end, or a crash, leaves it)
// leaves nothing on the terminal that would keep the next start of the
// service's unprivileged user out. A pseudo-terminal whose other side stays
// open, as bus_'s does, keeps any mode the service set on it.
TEST_F(BusDevice, AServiceStartedAgainAfterItsEndOpensTheBus) {
    const struct {
        int sig;
        const char* name;
    } ends[] = {{SIGTERM, "SIGTERM"}, {SIGKILL, "SIGKILL"}};
    for (const auto& [sig, name] : ends) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        const std::unique_ptr<ChildProcess> first = start_on_bus(dir, User::kUnprivileged);
        expect_gates_get_red();
        first->send_signal(sig);
        const testsupport::ExitResult end = first->wait_exit(kPatience);
        EXPECT_EQ(sig == SIGKILL ? end.signal : end.status, sig);
        const std::unique_ptr<ChildProcess> again = start_on_bus(dir, User::kUnprivileged);
        expect_gates_get_red();
        again->send_signal(SIGTERM);
        EXPECT_EQ(again->wait_exit(kPatience).status, 15);
        EXPECT_EQ(count_of(again->stderr_text(), "uart "), 0U) << again->stderr_text();
    }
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
