// The notifier against a real datagram socket bound as systemd binds one,
// at a path and at an abstract name, with the environment systemd gives.
#include "tools/systemd_notify.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::milliseconds;
using Clock = tools::SystemdNotifier::Clock;
using Messages = std::vector<std::string>;

constexpr milliseconds kPatience{30000};
// The destructor pairs these with saved_ by index, so the order must stay the same while an
// Environment lives.
const char* const kVariables[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};

// Sets the notifier's environment for one case and puts back what was there.
class Environment {
  public:
    // Leaves all three variables unset, so that a case sees just what it sets itself, even when
    // the tests run under a service manager.
    Environment() {
        for (const char* name : kVariables) {
            const char* value = ::getenv(name);
            // The value is copied because a later setenv or unsetenv may invalidate the pointer
            // from getenv. nullopt records "was not set", which differs from an empty value.
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            set(name, std::nullopt);
        }
    }
    ~Environment() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            set(kVariables[i], saved_[i]);
        }
    }
    // A copy would restore the saved values a second time, at its own end.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // Only the case's own thread reads or changes the environment; the
    // socket's reader thread never touches it.
    static void set(const char* name, const std::optional<std::string>& value) {
        // nullopt removes the variable, while "" sets it to an empty value; the cases below need
        // both.
        if (value) {
            ::setenv(name, value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
        }
    }

  private:
    std::vector<std::optional<std::string>> saved_;
};

// What the notifier sent since the socket's last take: the messages up to a
// status line "end", which it sends after them.
Messages until_end(tools::SystemdNotifier& notifier, testsupport::NotifySocket& socket) {
    // The marker goes through the same socket as the messages before it, so once it is there they
    // are too, and an absent message shows without a fixed wait. Use it once for each notifier: a
    // repeated status is not sent again.
    notifier.status("end");
    const bool ended = socket.wait_for("STATUS=end", kPatience);
    Messages messages = socket.take();
    EXPECT_TRUE(ended) << "STATUS=end did not come";
    // Without the marker the last message is a real one, or there is none, and pop_back on an
    // empty vector is undefined.
    if (ended) {
        messages.pop_back();
    }
    return messages;
}

// The leading @ is systemd's notation for an abstract socket, which has no file in a directory of
// its own to keep it apart; the process id does that for test processes running at once.
std::string abstract_name() {
    return "@barrier-gate-notify-test-" + std::to_string(::getpid());
}

enum class Address { kPath, kAbstractName };

// Runs the same test over both kinds of address. The socket is local to the test body, so it goes
// away before dir_ does.
class NotifierAt : public ::testing::TestWithParam<Address> {
  protected:
    std::string socket_name() const {
        return GetParam() == Address::kAbstractName ? abstract_name() : dir_.file("notify");
    }

    testsupport::TempDir dir_;
    Environment environment_;
};

TEST_P(NotifierAt, SendsReadyOnceEachNewStatusAndTheWatchdog) {
    testsupport::NotifySocket socket(socket_name());
    // The variables are set before the notifier is constructed. WATCHDOG_PID stays unset, and the
    // watchdog message is still expected.
    Environment::set("NOTIFY_SOCKET", socket.name());
    Environment::set("WATCHDOG_USEC", "3000000");
    tools::SystemdNotifier notifier;
    ASSERT_TRUE(notifier.enabled());
    notifier.ready();
    notifier.ready();
    notifier.status("3/3 gates answering");
    notifier.status("3/3 gates answering");
    notifier.status("2/3 gates answering");
    notifier.keep_alive(Clock::now());
    // Repeats of ready and of an unchanged status leave no trace, and the first keep_alive pings
    // at once.
    EXPECT_EQ(until_end(notifier, socket), (Messages{"READY=1", "STATUS=3/3 gates answering",
                                                     "STATUS=2/3 gates answering", "WATCHDOG=1"}));
}

INSTANTIATE_TEST_SUITE_P(Addresses, NotifierAt,
                         ::testing::Values(Address::kPath, Address::kAbstractName),
                         [](const ::testing::TestParamInfo<Address>& param_info) {
                             // Becomes part of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores.
                             return param_info.param == Address::kPath ? "Path" : "AbstractName";
                         });

// Member order matters: socket_ takes its path from dir_, so dir_ must be constructed first, and
// it is destroyed last.
class Notifier : public ::testing::Test {
  protected:
    testsupport::TempDir dir_;
    Environment environment_;
    testsupport::NotifySocket socket_{dir_.file("notify")};
};

TEST_F(Notifier, PingsTheWatchdogEveryThirdOfItsIntervalWhenItIsThisProcess) {
    Environment::set("NOTIFY_SOCKET", socket_.name());
    Environment::set("WATCHDOG_USEC", "3000000");
    Environment::set("WATCHDOG_PID", std::to_string(::getpid()));
    tools::SystemdNotifier notifier;
    // Times are passed in, so nothing sleeps. A third of 3000000 microseconds is 1000 ms: the
    // calls at 0 and 1000 ping, the one at 999 is too early, and so is 1999, since the next ping
    // counts from 1000.
    const Clock::time_point start = Clock::now();
    notifier.keep_alive(start);
    notifier.keep_alive(start + milliseconds(999));
    notifier.keep_alive(start + milliseconds(1000));
    notifier.keep_alive(start + milliseconds(1999));
    EXPECT_EQ(until_end(notifier, socket_), (Messages{"WATCHDOG=1", "WATCHDOG=1"}));
}

TEST_F(Notifier, HasNoWatchdogForAnotherProcessOrAnIntervalThatIsNoNumber) {
    const struct {
        std::optional<std::string> usec;
        std::optional<std::string> pid;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"3000000", std::to_string(::getppid())},
        {"3000000", "1"},
        {"3000000", ""},
        {"3000000", "12ab"},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"3000000s", std::nullopt},
        {" 3000000", std::nullopt},
        {"-3000000", std::nullopt},
        {"+3000000", std::nullopt},
        {"18446744073709551616", std::nullopt},  // 2^64
        {"18446744073709551615", std::nullopt},  // beyond the clock
    };
    Environment::set("NOTIFY_SOCKET", socket_.name());
    for (const auto& c : cases) {
        SCOPED_TRACE("WATCHDOG_USEC " + c.usec.value_or("unset") + ", WATCHDOG_PID " +
                     c.pid.value_or("unset"));
        // Both are set in every round, also to nullopt, so that no value of the previous case
        // remains.
        Environment::set("WATCHDOG_USEC", c.usec);
        Environment::set("WATCHDOG_PID", c.pid);
        tools::SystemdNotifier notifier;
        notifier.keep_alive(Clock::now());
        // The marker still has to arrive, so an empty list means that the watchdog alone is off
        // and not the whole notifier.
        EXPECT_EQ(until_end(notifier, socket_), Messages{});
    }
}

TEST_F(Notifier, IsDisabledWithoutASocketAddress) {
    // An address must be an absolute path or an @ with a name behind it. The names of 200
    // characters do not fit sun_path, which holds 108 bytes on Linux.
    const std::optional<std::string> addresses[] = {
        std::nullopt,
        "",
        "notify",
        "relative/notify",
        "@",
        "/",
        "/" + std::string(200, 'n'),
        "@" + std::string(200, 'n'),
    };
    // A valid interval, so that only the address can be the reason for being disabled.
    Environment::set("WATCHDOG_USEC", "3000000");
    for (const auto& address : addresses) {
        SCOPED_TRACE("NOTIFY_SOCKET " + address.value_or("unset"));
        Environment::set("NOTIFY_SOCKET", address);
        EXPECT_FALSE(tools::SystemdNotifier().enabled());
    }
}

}  // namespace
