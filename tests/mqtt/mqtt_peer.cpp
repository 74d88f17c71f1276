// mqtt_peer MODE HOST PORT: a small user of the MQTT client, run by the tests
// as a child process for the ways a process ends. The user name, password,
// availability topic and subscription topic come from the environment
// (MQTT_PEER_USER, MQTT_PEER_PWD, MQTT_PEER_AVAIL, MQTT_PEER_TOPIC, and
// MQTT_PEER_CA for TLS verified against that CA file).
//
// Every orderly end shuts the client down before the process ends, as a user
// of the client must (nothing tears it down at exit): main does so after the
// mode has returned.
//
// Modes:
//   serve         connect, print "peer: connected", wait for SIGTERM, then
//                 return
//   reconnecting  init (no broker listens), print "peer: initialised", let the
//                 network thread go on with its retries until SIGTERM, print
//                 "peer: exiting" and return
//   mid-dispatch  subscribe; when a message comes, the handler prints
//                 "peer: handler entered" and sleeps 400 ms; meanwhile main
//                 prints "peer: exiting", shuts down and calls exit(0)
//   from-handler  subscribe; the handler prints "peer: handler exits", shuts
//                 the client down and calls exit(0), on the network thread
//   shutdown      connect, call shutdown() (twice), print "peer: shut down",
//                 publish once more (nothing may happen) and return
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "tools/log_line.h"

namespace {

using mqtt_dataio::client;
using mqtt_dataio::Payload;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void say(const std::string& line) {
    tools::LogLine(std::cout) << line;
}

bool wait_connected() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!client::ins().connected()) {
        if (std::chrono::steady_clock::now() > deadline) {
            say("peer: never connected");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say("peer: connected");
    return true;
}

std::atomic<bool> handler_entered{false};

// The mode's steps after init; returns main's status.
int run_mode(const std::string& mode, const std::string& host, unsigned short port,
             const sigset_t& term) {
    client& c = client::ins();
    if (mode == "serve") {
        say("peer: initialised");
        if (!wait_connected()) {
            return 1;
        }
        int sig = 0;
        sigwait(&term, &sig);
        say("peer: stopping");
        return 0;
    }
    if (mode == "reconnecting") {
        say("peer: initialised");
        int sig = 0;
        sigwait(&term, &sig);
        say("peer: exiting");
        return 0;
    }
    if (mode == "mid-dispatch" || mode == "from-handler") {
        const bool from_handler = mode == "from-handler";
        // Never destroyed on the way out (the shutdown has emptied the table):
        // the process ends through exit(), which leaves this frame's locals
        // alone. A local rather than a heap object, so that it stays reachable
        // for the leak check at exit.
        mqtt_dataio::subscriber<Payload> sub(
            env("MQTT_PEER_TOPIC"), [from_handler](const Payload&) {
                if (from_handler) {
                    say("peer: handler exits");
                    client::ins().shutdown();
                    // NOLINTNEXTLINE(concurrency-mt-unsafe): an exit from the handler is the mode
                    std::exit(0);
                }
                say("peer: handler entered");
                handler_entered = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                say("peer: handler done");
            });
        if (!wait_connected()) {
            return 1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!handler_entered) {
            if (std::chrono::steady_clock::now() > deadline) {
                say("peer: no message came");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        say("peer: exiting");
        c.shutdown();
        // NOLINTNEXTLINE(concurrency-mt-unsafe): an exit while the handler runs is the mode
        std::exit(0);
    }
    if (mode == "shutdown") {
        auto pub = std::make_shared<mqtt_dataio::publisher<Payload>>(env("MQTT_PEER_TOPIC"));
        if (!wait_connected()) {
            return 1;
        }
        c.shutdown();
        c.shutdown();
        say("peer: shut down");
        pub->publish(Payload{'l', 'a', 't', 'e'});
        c.init(host, port, env("MQTT_PEER_USER"), env("MQTT_PEER_PWD"));  // no effect
        say(std::string("peer: connected after shutdown: ") + (c.connected() ? "yes" : "no"));
        return 0;
    }
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: mqtt_peer MODE HOST PORT\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string host = argv[2];
    const unsigned short port = static_cast<unsigned short>(std::stoi(argv[3]));

    // Every thread, the network thread included, leaves SIGTERM to sigwait.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    client& c = client::ins();
    c.set_availability_topic(env("MQTT_PEER_AVAIL"));
    if (!env("MQTT_PEER_CA").empty()) {
        mqtt_dataio::tls_settings tls;
        tls.ca_file = env("MQTT_PEER_CA");
        c.set_tls(tls);
    }
    c.init(host, port, env("MQTT_PEER_USER"), env("MQTT_PEER_PWD"));
    const int status = run_mode(mode, host, port, term);
    c.shutdown();
    return status;
}
