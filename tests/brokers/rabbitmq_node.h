// One RabbitMQ node with its MQTT plugin, run by a test program: Debian's
// rabbitmq-server as a child process, as an unprivileged user (the package's
// user `rabbitmq` when the tests run as root, otherwise the tests' own), with
// a node name, a data directory (a temporary directory), a configuration and
// users of its own, its Erlang port mapper (epmd) started here in the
// foreground on a port of its own, its MQTT listener and its distribution
// port on free ports of 127.0.0.1 and no AMQP listener. It can be stopped and
// started again on the same ports with what it keeps on disk (retained
// messages among them). One thread; the destructor ends every process it
// started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "brokers/test_broker.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brokertest {

class RabbitMqNode : public TestBroker {
  public:
    // Starts the port mapper and the node and waits until the node has
    // started; throws std::runtime_error when it does not.
    explicit RabbitMqNode(const std::vector<BrokerUser>& users);
    ~RabbitMqNode() override;
    RabbitMqNode(const RabbitMqNode&) = delete;
    RabbitMqNode& operator=(const RabbitMqNode&) = delete;

    unsigned short port() const override { return mqtt_port_; }
    std::string log() override;

    // Starts the node (stopped) and waits until it has started (a RabbitMQ
    // node takes 10 to 30 s); throws std::runtime_error when it does not.
    void start();
    // Ends it with SIGTERM, in order, and waits for its end.
    void stop();

  private:
    // argv run as the node's user.
    std::vector<std::string> as_node_user(std::vector<std::string> argv) const;
    std::vector<std::string> environment() const;
    void write_files(const std::vector<BrokerUser>& users) const;
    void start_port_mapper();

    testsupport::TempDir dir_;
    uid_t uid_;
    gid_t gid_;
    std::string node_name_;
    unsigned short mqtt_port_;
    unsigned short dist_port_;
    unsigned short epmd_port_;
    std::unique_ptr<testsupport::ChildProcess> epmd_;
    std::unique_ptr<testsupport::ChildProcess> node_;
    std::string earlier_log_;  // of the runs that ended
};

}  // namespace brokertest
