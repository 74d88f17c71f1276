// aedes (from the npm registry, installed by tests/brokers/check-brokers into
// the build directory) as a child process of a test: aedes_broker.js run by
// the `node` found in PATH, with the users given, on a free loopback port
// that it picks itself. Retained messages live in its memory only, so it is
// never restarted. One thread; the destructor ends the broker.
#pragma once

#include <memory>
#include <vector>

#include "brokers/test_broker.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brokertest {

class AedesBroker : public TestBroker {
  public:
    // Starts the broker and waits until it listens; throws
    // std::runtime_error when it does not.
    explicit AedesBroker(const std::vector<BrokerUser>& users);
    unsigned short port() const override { return port_; }
    std::string log() override;

  private:
    testsupport::TempDir dir_;
    unsigned short port_ = 0;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

}  // namespace brokertest
