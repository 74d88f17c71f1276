// The service under a supervisor that listens on a notification socket, as
// systemd does: it says when it is ready, keeps the watchdog fed from its
// polling loop, and its status line follows the gates, the bus and the
// broker; and the broker password handed over as a credential.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "service_fixture.h"

namespace servicetest {
namespace {

using testsupport::ChildProcess;

// A datagram socket bound in the test's directory, the service's
// NOTIFY_SOCKET.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof address.sun_path) {
            throw std::runtime_error("cannot make the notification socket");
        }
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind the notification socket");
        }
        const timeval wait{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Collects messages until one equals `wanted` or `timeout` has passed.
    bool wait_for(const std::string& wanted, milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[512];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                messages_.emplace_back(buffer, static_cast<std::size_t>(n));
                times_.push_back(std::chrono::steady_clock::now());
                if (messages_.back() == wanted) {
                    return true;
                }
            }
        }
        return false;
    }
    // Collects messages until `message` has come `count` times in all.
    bool wait_for_count(const std::string& message, std::size_t count, milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (this->count(message) < count) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= milliseconds(0) ||
                !wait_for(message, std::chrono::duration_cast<milliseconds>(left))) {
                return this->count(message) >= count;
            }
        }
        return true;
    }
    // The arrival times of the messages equal to `message`.
    std::vector<std::chrono::steady_clock::time_point> times_of(const std::string& message) const {
        std::vector<std::chrono::steady_clock::time_point> times;
        for (std::size_t i = 0; i < messages_.size(); ++i) {
            if (messages_[i] == message) {
                times.push_back(times_[i]);
            }
        }
        return times;
    }
    std::size_t count(const std::string& message) const {
        std::size_t found = 0;
        for (const std::string& m : messages_) {
            found += m == message ? 1 : 0;
        }
        return found;
    }
    const std::vector<std::string>& messages() const { return messages_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> messages_;
    std::vector<std::chrono::steady_clock::time_point> times_;  // of each message
};

std::string all(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) {
        text += m + " | ";
    }
    return text;
}

TEST_F(Service, TellsTheSupervisorItIsReadyAliveAndHowTheGatesTheBusAndTheBrokerAre) {
    NotifySocket notify(work_.file("notify"));
    GateSim sim(work_);
    // A watchdog interval of 0.6 s: a ping is due at least every 0.3 s.
    start(
        config(sim.path(), {{"response_timeout_ms", 200}, {"max_resends", 0}, {"max_refusals", 1}}),
        {}, {"NOTIFY_SOCKET=" + work_.file("notify"), "WATCHDOG_USEC=600000"});
    ASSERT_TRUE(notify.wait_for("READY=1", kPatience)) << all(notify.messages());
    ASSERT_TRUE(
        notify.wait_for("STATUS=3/3 gates acknowledged, bus open, broker connected", kPatience))
        << all(notify.messages());
    // Four pings more, due 0.3 s apart at most: their three gaps within 3 s,
    // with room for a loaded machine.
    const std::size_t pings = notify.count("WATCHDOG=1");
    ASSERT_TRUE(notify.wait_for_count("WATCHDOG=1", pings + 4, kPatience))
        << all(notify.messages());
    const auto times = notify.times_of("WATCHDOG=1");
    EXPECT_LT(times[pings + 3] - times[pings], seconds(3));

    ASSERT_EQ(sim.tell("silent 2 on"), "ok silent 2 on");
    ASSERT_EQ(sim.tell("refuse 3 on"), "ok refuse 3 on");
    ASSERT_TRUE(subscribed());
    mqtt_test::Observer observer(broker_.port(), broker_.user(), broker_.password());
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-9", "status": "green"})"));
    const std::string skipped = "; skipped: 2 (silent), 3 (refuses)";
    ASSERT_TRUE(notify.wait_for(
        "STATUS=1/3 gates acknowledged, bus open, broker connected" + skipped, kPatience))
        << all(notify.messages());
    EXPECT_TRUE(service_->wait_for_stderr("gate 3 refuses its command, skipped", kPatience));

    // The skipped stay named while the bus is lost, when no gate counts.
    ASSERT_EQ(sim.tell("unplug 1000"), "ok unplug 1000");
    ASSERT_TRUE(notify.wait_for(
        "STATUS=0/3 gates acknowledged, bus lost, broker connected" + skipped, kPatience))
        << all(notify.messages());
    ASSERT_TRUE(notify.wait_for(
        "STATUS=1/3 gates acknowledged, bus open, broker connected" + skipped, kPatience))
        << all(notify.messages());

    // A request once the gates obey again takes them all in its sweep.
    ASSERT_EQ(sim.tell("silent 2 off"), "ok silent 2 off");
    ASSERT_EQ(sim.tell("refuse 3 off"), "ok refuse 3 off");
    ASSERT_TRUE(subscribed());
    ASSERT_TRUE(observer.publish(kControlTopic, R"({"id": "ctl-9", "status": "yellow"})"));
    ASSERT_TRUE(
        notify.wait_for("STATUS=3/3 gates acknowledged, bus open, broker connected", kPatience))
        << all(notify.messages());

    broker_.stop();
    ASSERT_TRUE(
        notify.wait_for("STATUS=3/3 gates acknowledged, bus open, broker not connected", kPatience))
        << all(notify.messages());
    EXPECT_EQ(notify.count("READY=1"), 1U);
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

TEST_F(Service, WithoutANotificationSocketItTellsNobody) {
    NotifySocket notify(work_.file("notify"));
    start(config(bus_.slave_path()), {}, {"WATCHDOG_USEC=600000"});
    ASSERT_TRUE(service_->wait_for_stderr("init gate_control", kPatience));
    EXPECT_FALSE(notify.wait_for("READY=1", milliseconds(1500)));
    EXPECT_EQ(notify.messages(), std::vector<std::string>{});
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
}

// A broker whose one user has a password of its own, found in no
// configuration.
class Credential : public Service {
  protected:
    Credential() : Service(broker_options()) {}

    static testsupport::MosquittoBroker::Options broker_options() {
        testsupport::MosquittoBroker::Options options;
        options.password = "Lk4w only-in-the-credential";
        return options;
    }
};

// As systemd's LoadCredential= hands it over: a file of the service's in
// $CREDENTIALS_DIRECTORY, named by a relative path in the configuration. The
// broker takes the login, and the password shows nowhere.
TEST_F(Credential, TheBrokerPasswordComesFromTheCredentialsDirectory) {
    const std::string credentials = work_.file("credentials");
    ASSERT_EQ(::mkdir(credentials.c_str(), 0700), 0);
    const std::string file = credentials + "/mqtt_server_pwd";
    std::ofstream(file) << broker_.password() << "\n";
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    nlohmann::json settings =
        config(bus_.slave_path(), {{"mqtt_server_pwd_file", "mqtt_server_pwd"}});
    settings.erase("mqtt_server_pwd");
    start(settings, {}, {"CREDENTIALS_DIRECTORY=" + credentials});
    ASSERT_TRUE(service_->wait_for_stdout(mqtt_test::kAccepted, kPatience))
        << service_->stdout_text() << service_->stderr_text();
    EXPECT_EQ(stop_with(SIGTERM).status, 15);
    const std::string everything =
        service_->stdout_text() + service_->stderr_text() + work_.read("exit_log.txt");
    EXPECT_EQ(everything.find("only-in-the-credential"), std::string::npos) << everything;
}

}  // namespace
}  // namespace servicetest
