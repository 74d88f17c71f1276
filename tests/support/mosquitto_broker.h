// A private mosquitto broker for one test: its own configuration, password
// file and (optionally) TLS certificates in a temporary directory, listening
// on a free loopback port. It can be stopped and started again on the same
// port. Never relies on a system-wide broker.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// The full path of a program found in PATH, /usr/sbin or /sbin. Throws
// std::runtime_error when there is none.
std::string find_program(const std::string& name);

// A port that was free on 127.0.0.1 a moment ago.
unsigned short free_loopback_port();

// Certificates made with openssl at test time (EC P-256, valid two days).
struct TestPki {
    std::string ca_cert;  // the CA that signs the three certificates below
    std::string ca_key;
    std::string server_cert;  // for the names in server_san
    std::string server_key;
    std::string client_cert;  // a client certificate (clientAuth)
    std::string client_key;
    std::string other_ca_cert;  // an unrelated CA, which verifies nothing here
};

// Makes the files in `dir`. `server_san` is the server certificate's
// subjectAltName value. Throws std::runtime_error when openssl fails.
TestPki make_test_pki(const std::string& dir,
                      const std::string& server_san = "IP:127.0.0.1,DNS:localhost");

class MosquittoBroker {
  public:
    struct Options {
        std::string user = "gate";
        std::string password = "gate-test-password";  // throwaway
        bool start = true;                            // start in the constructor
        bool tls = false;                             // the listener speaks TLS only
        bool require_certificate = false;             // TLS: clients must show a certificate
        std::string server_san = "IP:127.0.0.1,DNS:localhost";  // TLS
        std::string acl;                                        // text of an ACL file; empty: none
        // Keep retained messages and sessions across an orderly stop (in
        // this broker's directory), as a production broker does.
        bool persistence = false;
    };

    MosquittoBroker();
    explicit MosquittoBroker(const Options& options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker and waits until it listens. A broker made with start
    // true may pick another port at its first start when another process took
    // the chosen one; after that, and for a broker made stopped, port() is
    // fixed. Throws std::runtime_error when the broker does not come up.
    void start();
    // Ends it with SIGTERM and waits for its end (SIGKILL after 5 s).
    void stop();
    // Kills it with SIGKILL, as in a crash, and reaps it.
    void kill();
    bool running() const { return process_ != nullptr; }
    // The broker's process id while it runs, -1 otherwise.
    pid_t pid() const { return process_ != nullptr ? process_->pid() : -1; }

    unsigned short port() const { return port_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    const std::string& dir() const { return dir_.path(); }
    // Whether the listener speaks TLS only, and its certificates then.
    bool tls() const { return options_.tls; }
    const TestPki& pki() const { return pki_; }

    // Everything the broker wrote on standard error, over all its runs.
    std::string log();
    std::size_t log_count(const std::string& text);
    // How many times any of `texts` appears in the log, all counted.
    std::size_t log_count(const std::vector<std::string>& texts);
    // Waits until `text` appears `count` times in the log.
    bool wait_for_log(const std::string& text, std::size_t count,
                      std::chrono::milliseconds timeout);
    // Waits until the texts of `texts` appear `count` times in all.
    bool wait_for_log(const std::vector<std::string>& texts, std::size_t count,
                      std::chrono::milliseconds timeout);

  private:
    bool try_start();
    void end_with(int sig);
    void write_config();

    Options options_;
    TempDir dir_;
    TestPki pki_;
    unsigned short port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::string earlier_log_;   // of the runs that ended
    std::string last_failure_;  // log of the last start that failed
    bool port_fixed_ = false;   // from the first start on, or from the start when made stopped
};

}  // namespace testsupport
