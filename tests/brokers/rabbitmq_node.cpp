/*
 * Runs a private RabbitMQ node as a child process and speaks to it through files, environment
 * variables and signals. The constructor settles the user, writes the configuration, starts the
 * port mapper and then the node, each step relying on the one before. The ports and the data
 * directory are chosen once and stay with the object, so stop() followed by start() brings back
 * the same broker with its stored data. Output of ended runs is gathered so that log() covers the
 * restarts too.
 */
#include "brokers/rabbitmq_node.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mosquitto_broker.h"

namespace brokertest {

namespace {

using std::chrono::seconds;

const char* const kServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";
// Awaited on the node's stdout, so the configuration has to keep console logging on at info level.
const char* const kStarted = "Server startup complete";
const char* const kNodeUser = "rabbitmq";  // made by the package
constexpr seconds kStartPatience{180};
// Applied twice in stop(), to the exit and to the closing of the output, so a stop can take up to
// 120 s.
constexpr seconds kStopPatience{60};

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// RabbitMQ routes an MQTT topic as a routing key with "." for "/": one that
// has no level named `level`.
std::string without_level(const std::string& level) {
    // The lookahead matches whole levels: for "gates" it refuses "road.ctl-1.gates.2" but lets
    // "road.ctl-1.status" and "road.mygates" through. The level goes in as regex text, so it
    // should be a plain word.
    return "^(?!(.*\\.)?" + level + "(\\.|$))";
}

bool listens(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

}  // namespace

RabbitMqNode::RabbitMqNode(const std::vector<BrokerUser>& users)
    : uid_(::getuid()),
      gid_(::getgid()),
      node_name_("barrier-gate-test-" + std::to_string(::getpid()) + "@localhost"),
      mqtt_port_(testsupport::free_loopback_port()),
      dist_port_(testsupport::free_loopback_port()),
      epmd_port_(testsupport::free_loopback_port()) {
    if (uid_ == 0) {
        passwd entry{};
        passwd* user = nullptr;
        std::vector<char> text(16384);
        // getpwnam_r returns 0 with a null result for a name that does not exist, hence both
        // checks. The entry's strings live in the local buffer; the numeric ids are copied out.
        if (::getpwnam_r(kNodeUser, &entry, text.data(), text.size(), &user) != 0 ||
            user == nullptr) {
            throw std::runtime_error(std::string("no user ") + kNodeUser);
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
    }
    write_files(users);
    start_port_mapper();
    start();
}

// A test may leave the node stopped, and stop() needs a node. The port mapper goes last because
// the node is registered with it while it runs.
RabbitMqNode::~RabbitMqNode() {
    if (node_ != nullptr) {
        stop();
    }
    epmd_.reset();
}

// setpriv replaces itself with the command, so a signal to the child reaches the command itself.
// Root's supplementary groups are dropped as well.
std::vector<std::string> RabbitMqNode::as_node_user(std::vector<std::string> argv) const {
    if (uid_ == ::getuid()) {
        return argv;
    }
    std::vector<std::string> run = {testsupport::find_program("setpriv"),
                                    "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups"};
    run.insert(run.end(), argv.begin(), argv.end());
    return run;
}

// Shared by the port mapper and the node, which have to agree on the mapper's port.
std::vector<std::string> RabbitMqNode::environment() const {
    const std::string d = dir_.path();
    return {
        "HOME=" + d,  // its Erlang cookie
        "ERL_EPMD_PORT=" + std::to_string(epmd_port_),
        "ERL_EPMD_ADDRESS=127.0.0.1",
        "RABBITMQ_NODENAME=" + node_name_,
        "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
        "RABBITMQ_DIST_PORT=" + std::to_string(dist_port_),
        "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}",
        "RABBITMQ_CONFIG_FILE=" + d + "/rabbitmq.conf",
        "RABBITMQ_ADVANCED_CONFIG_FILE=" + d + "/advanced.config",
        "RABBITMQ_CONF_ENV_FILE=" + d + "/rabbitmq-env.conf",
        "RABBITMQ_ENABLED_PLUGINS_FILE=" + d + "/enabled_plugins",
        "RABBITMQ_MNESIA_BASE=" + d + "/mnesia",
        "RABBITMQ_LOG_BASE=" + d + "/log",
        "RABBITMQ_PLUGINS_EXPAND_DIR=" + d + "/plugins-expand",
        "RABBITMQ_PID_FILE=" + d + "/pid",
        "RABBITMQ_LOGS=-",
    };
}

void RabbitMqNode::write_files(const std::vector<BrokerUser>& users) const {
    // The extra braces around the vhost make a list of one object, the form a definitions file
    // needs.
    nlohmann::json definitions = {{"vhosts", {{{"name", "/"}}}},
                                  {"users", nlohmann::json::array()},
                                  {"permissions", nlohmann::json::array()},
                                  {"topic_permissions", nlohmann::json::array()}};
    for (const BrokerUser& user : users) {
        definitions["users"].push_back(
            {{"name", user.name}, {"password", user.password}, {"tags", ""}});
        definitions["permissions"].push_back({{"user", user.name},
                                              {"vhost", "/"},
                                              {"configure", ".*"},
                                              {"write", ".*"},
                                              {"read", ".*"}});
        // RabbitMQ applies no topic check to a user without such an entry, so an empty
        // refused_level adds none.
        if (!user.refused_level.empty()) {
            const std::string allowed = without_level(user.refused_level);
            definitions["topic_permissions"].push_back({{"user", user.name},
                                                        {"vhost", "/"},
                                                        {"exchange", "amq.topic"},
                                                        {"write", allowed},
                                                        {"read", allowed}});
        }
    }
    const std::string d = dir_.path();
    write_file(d + "/definitions.json", definitions.dump());
    write_file(d + "/rabbitmq.conf",
               "listeners.tcp = none\n"
               "mqtt.listeners.tcp.default = 127.0.0.1:" +
                   std::to_string(mqtt_port_) +
                   "\n"
                   "mqtt.allow_anonymous = false\n"
                   "load_definitions = " +
                   d +
                   "/definitions.json\n"
                   "log.console = true\n"
                   "log.console.level = info\n"
                   "log.file = false\n");
    // An Erlang term, which needs its closing full stop.
    write_file(d + "/enabled_plugins", "[rabbitmq_mqtt].\n");
    // The node and its command-line tools authenticate each other with it.
    write_file(d + "/.erlang.cookie", "barrier-gate-test-" + std::to_string(::getpid()));
    ::chmod((d + "/.erlang.cookie").c_str(), 0400);
    // The empty name stands for the directory itself, in which the node creates its data and log
    // directories.
    for (const char* name :
         {"", "/definitions.json", "/rabbitmq.conf", "/enabled_plugins", "/.erlang.cookie"}) {
        // A failed chown matters just when the node runs as another user; otherwise the files
        // already belong to it.
        if (::chown((d + name).c_str(), uid_, gid_) != 0 && uid_ != ::getuid()) {
            throw std::runtime_error("cannot give " + d + name + " to the node's user");
        }
    }
}

void RabbitMqNode::start_port_mapper() {
    epmd_ = std::make_unique<testsupport::ChildProcess>(
        as_node_user({testsupport::find_program("epmd"), "-port", std::to_string(epmd_port_)}),
        dir_.path(), environment());
    // Up to 100 probes 100 ms apart, about 10 s; the probe after the loop tells success from
    // running out of tries.
    for (int i = 0; i < 100 && !listens(epmd_port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!listens(epmd_port_)) {
        throw std::runtime_error("epmd did not start:\n" + epmd_->stderr_text());
    }
}

void RabbitMqNode::start() {
    // Each run gets a new child with output of its own, so an earlier run's startup line cannot
    // end the wait.
    node_ = std::make_unique<testsupport::ChildProcess>(as_node_user({kServer}), dir_.path(),
                                                        environment());
    if (!node_->wait_for_stdout(kStarted, kStartPatience)) {
        // Taken before stop(), so that the message ends at the failure and not with the shutdown's
        // output.
        const std::string failure = log();
        stop();
        throw std::runtime_error("the RabbitMQ node did not start:\n" + failure);
    }
}

// The server's script passes SIGTERM on to the node and waits for its end.
void RabbitMqNode::stop() {
    // Needs a running node_. The output is read after the exit and after its pipes close, so the
    // last lines are kept, and before reset() discards them. The null node_ left behind tells
    // log() and the destructor that no run is under way.
    node_->send_signal(SIGTERM);
    node_->wait_exit(kStopPatience);
    node_->wait_output_closed(kStopPatience);
    earlier_log_ += node_->stdout_text() + node_->stderr_text();
    node_.reset();
}

std::string RabbitMqNode::log() {
    return earlier_log_ + (node_ != nullptr ? node_->stdout_text() + node_->stderr_text() : "");
}

}  // namespace brokertest
