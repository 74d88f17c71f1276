/*
 * Runs a real mosquitto on a loopback port, with its password file, optional ACL, certificates and
 * configuration in one directory. Starting writes the configuration, launches the process and
 * watches its standard error for the line that says it is running. The same stream serves as the
 * log for tests: output of ended or failed processes is gathered in one string, and the live
 * process's output is appended on each look. The port may change between attempts only until it
 * counts as fixed.
 */
#include "support/mosquitto_broker.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

void run_checked(const std::vector<std::string>& argv, const std::string& cwd) {
    const RunResult result = run_to_exit(argv, cwd, seconds(30));
    // A program killed by a signal or at the time-out has `exited` false, so the status is
    // consulted only when there is one.
    if (!result.exit.exited || result.exit.status != 0) {
        std::string command;
        for (const auto& a : argv) {
            command += a + " ";
        }
        throw std::runtime_error("failed: " + command + "\n" + result.out + result.err);
    }
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty, since
// the search moves on by its length.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

}  // namespace

// The port is free only at the moment of asking: the socket is closed before the return, and
// another process may bind the port first. start() copes with that by choosing again.
unsigned short free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind to a free loopback port failed");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string find_program(const std::string& name) {
    const char* env_path = std::getenv("PATH");
    // The fixed directories come after PATH, so a program found through PATH wins. They include
    // the sbin directories, which an ordinary user's PATH may lack. With PATH unset the list
    // begins with ":", and the empty entry this gives is skipped.
    std::string dirs = std::string(env_path != nullptr ? env_path : "") +
                       ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) {
            continue;
        }
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error("program not found: " + name);
}

// Writes the openssl input files, then makes a CA, a server and a client certificate signed by it,
// and a second CA. The openssl commands use bare file names because they run in `dir`; the
// returned paths carry `dir` in front, for use from elsewhere.
TestPki make_test_pki(const std::string& dir, const std::string& server_san) {
    const std::string openssl = find_program("openssl");
    auto write = [&](const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) {
            throw std::runtime_error("cannot write " + path);
        }
        std::fputs(content.c_str(), f);
        std::fclose(f);
        return path;
    };
    // The subject named here is never used: each request passes -subj, which replaces it. The
    // section is still needed because distinguished_name refers to it.
    write("req.cnf",
          "[req]\n"
          "distinguished_name = dn\n"
          "prompt = no\n"
          "[dn]\n"
          "CN = placeholder\n"
          "[v3_ca]\n"
          "basicConstraints = critical,CA:TRUE\n"
          "keyUsage = critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier = hash\n");
    // These extensions stand outside a section because the signing command passes -extfile without
    // naming one. `server_san` must be in openssl's own syntax, such as
    // DNS:localhost,IP:127.0.0.1.
    write("server.ext",
          "basicConstraints = CA:FALSE\n"
          "keyUsage = critical,digitalSignature,keyEncipherment\n"
          "extendedKeyUsage = serverAuth\n"
          "subjectAltName = " +
              server_san + "\n");
    write("client.ext",
          "basicConstraints = CA:FALSE\n"
          "keyUsage = critical,digitalSignature,keyEncipherment\n"
          "extendedKeyUsage = clientAuth\n");

    // -nodes leaves the private keys unencrypted, so that no program loading them stops to ask for
    // a passphrase.
    const std::vector<std::string> new_ec_key = {"-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes"};
    auto make_ca = [&](const std::string& base, const std::string& cn) {
        std::vector<std::string> argv = {openssl, "req", "-x509", "-new"};
        argv.insert(argv.end(), new_ec_key.begin(), new_ec_key.end());
        argv.insert(argv.end(),
                    {"-keyout", base + ".key", "-out", base + ".crt", "-days", "2", "-subj",
                     "/CN=" + cn, "-config", "req.cnf", "-extensions", "v3_ca"});
        run_checked(argv, dir);
    };
    // Two steps: a key with its signing request, then the certificate issued by the CA. ca.crt and
    // ca.key must therefore exist before the first call. The serial is given by the caller and
    // must differ between certificates of the same CA.
    auto make_signed = [&](const std::string& base, const std::string& cn, const std::string& ext,
                           const std::string& serial) {
        std::vector<std::string> argv = {openssl, "req", "-new"};
        argv.insert(argv.end(), new_ec_key.begin(), new_ec_key.end());
        argv.insert(argv.end(), {"-keyout", base + ".key", "-out", base + ".csr", "-subj",
                                 "/CN=" + cn, "-config", "req.cnf"});
        run_checked(argv, dir);
        run_checked(
            {openssl, "x509", "-req", "-in", base + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-set_serial", serial, "-out", base + ".crt", "-days", "2", "-extfile", ext},
            dir);
    };
    make_ca("ca", "barrier-gate test CA");
    make_signed("server", "localhost", "server.ext", "2");
    make_signed("client", "barrier-gate test client", "client.ext", "3");
    // Signs neither certificate above, so a peer that trusts only this CA rejects both.
    make_ca("other_ca", "unrelated test CA");

    TestPki pki;
    pki.ca_cert = dir + "/ca.crt";
    pki.ca_key = dir + "/ca.key";
    pki.server_cert = dir + "/server.crt";
    pki.server_key = dir + "/server.key";
    pki.client_cert = dir + "/client.crt";
    pki.client_key = dir + "/client.key";
    pki.other_ca_cert = dir + "/other_ca.crt";
    return pki;
}

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options()) {}

MosquittoBroker::MosquittoBroker(const Options& options) : options_(options) {
    // -c creates the file and -b takes the password from the command line, so the tool does not
    // prompt.
    run_checked({find_program("mosquitto_passwd"), "-c", "-b", dir_.file("passwd"), options_.user,
                 options_.password},
                dir_.path());
    if (!options_.acl.empty()) {
        dir_.write("acl", options_.acl);
    }
    if (options_.tls) {
        pki_ = make_test_pki(dir_.path(), options_.server_san);
    }
    // Chosen even when the start is left for later, so that port() already has a value.
    port_ = free_loopback_port();
    if (options_.start) {
        start();
    } else {
        port_fixed_ = true;  // the test hands port() on before the start
    }
}

MosquittoBroker::~MosquittoBroker() = default;  // ChildProcess kills and reaps

// Written afresh for every attempt, because start() may have changed port_ since the last one.
void MosquittoBroker::write_config() {
    std::ostringstream conf;
    conf << "listener " << port_ << " 127.0.0.1\n";
    if (options_.tls) {
        conf << "cafile " << pki_.ca_cert << "\n"
             << "certfile " << pki_.server_cert << "\n"
             << "keyfile " << pki_.server_key << "\n"
             << "require_certificate " << (options_.require_certificate ? "true" : "false") << "\n";
    }
    conf << "allow_anonymous false\n"
         << "password_file " << dir_.file("passwd") << "\n";
    if (!options_.acl.empty()) {
        conf << "acl_file " << dir_.file("acl") << "\n";
    }
    conf << "log_dest stderr\n"
         << "log_timestamp false\n";
    if (options_.persistence) {
        // The location needs its closing slash, since mosquitto puts the database's file name
        // directly behind it. The directory outlives a stop, so a later start() finds what was
        // saved.
        conf << "persistence true\n"
             << "persistence_location " << dir_.path() << "/\n";
    } else {
        conf << "persistence false\n";
    }
    if (::geteuid() == 0) {
        // The broker would drop to user "mosquitto", who cannot read the
        // files of this directory.
        conf << "user root\n";
    }
    dir_.write("mosquitto.conf", conf.str());
}

bool MosquittoBroker::try_start() {
    write_config();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{find_program("mosquitto"), "-c", dir_.file("mosquitto.conf")},
        dir_.path());
    const auto deadline = steady_clock::now() + seconds(10);
    while (steady_clock::now() < deadline) {
        // Waiting in slices of 20 ms lets the loop notice an error message between them, instead
        // of sitting out the full 10 s after a failed start.
        if (process_->wait_for_stderr(" running", milliseconds(20))) {
            return true;
        }
        if (process_->stderr_text().find("Error") != std::string::npos) {
            break;
        }
    }
    // The text is taken before the reset, because it is gone with the ChildProcess. It is kept
    // twice: alone, for start() to find the reason, and in the running log.
    last_failure_ = process_->stderr_text();
    earlier_log_ += last_failure_;
    process_.reset();
    return false;
}

void MosquittoBroker::start() {
    if (process_ != nullptr) {
        return;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (try_start()) {
            port_fixed_ = true;
            return;
        }
        // Before the port is fixed, a clash is solved by a new port. Afterwards the test may
        // already have handed the number to its clients, so a restart pauses 200 ms and tries the
        // same port again, up to five attempts in all.
        if (!port_fixed_ && last_failure_.find("Address already in use") != std::string::npos) {
            port_ = free_loopback_port();  // someone took it: choose again
        } else {
            std::this_thread::sleep_for(milliseconds(200));
        }
    }
    throw std::runtime_error("mosquitto did not start:\n" + earlier_log_);
}

// SIGTERM lets mosquitto shut down in order and save its persistent state; SIGKILL in kill() gives
// it no such chance, as in a crash.
void MosquittoBroker::stop() {
    end_with(SIGTERM);
}

void MosquittoBroker::kill() {
    end_with(SIGKILL);
}

void MosquittoBroker::end_with(int sig) {
    if (process_ == nullptr) {
        return;
    }
    process_->send_signal(sig);
    // The order matters: wait_exit kills the process if the signal has not ended it in 5 s, the
    // next wait lets its last lines arrive, and only then is the text copied and the process
    // object dropped.
    process_->wait_exit(seconds(5));
    process_->wait_output_closed(seconds(2));
    earlier_log_ += process_->stderr_text();
    process_.reset();
}

// Spans all runs of this broker, failed starts included. After a restart, a test that waits for a
// line already logged once must therefore ask for a count of 2.
std::string MosquittoBroker::log() {
    return earlier_log_ + (process_ != nullptr ? process_->stderr_text() : std::string());
}

std::size_t MosquittoBroker::log_count(const std::string& text) {
    return count_of(log(), text);
}

std::size_t MosquittoBroker::log_count(const std::vector<std::string>& texts) {
    // One copy of the log serves all the texts, so they are counted against the same state. A line
    // that contains two of them counts twice.
    const std::string text = log();
    std::size_t count = 0;
    for (const auto& each : texts) {
        count += count_of(text, each);
    }
    return count;
}

bool MosquittoBroker::wait_for_log(const std::string& text, std::size_t count,
                                   milliseconds timeout) {
    return wait_for_log(std::vector<std::string>{text}, count, timeout);
}

bool MosquittoBroker::wait_for_log(const std::vector<std::string>& texts, std::size_t count,
                                   milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so even a time-out of 0 looks once. The count is the sum
        // over all texts: for two texts and a count of 2, two matches of the first are enough.
        if (log_count(texts) >= count) {
            return true;
        }
        if (steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

}  // namespace testsupport
