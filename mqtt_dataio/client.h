// mqtt_dataio::client: the one connection of the process to the MQTT broker,
// a thin layer over libmosquitto.
//
// One process-wide instance, reached through client::ins(). It makes the
// library's handle, connects (no client id, clean session, keep-alive 60 s),
// runs the library's network loop on a thread of its own (the network thread),
// publishes Payloads (QoS 1, not retained) and hands every arriving message to
// the subscriber whose topic equals the message's topic exactly.
//
// Connection upkeep, so that a service started before its broker, or living
// through broker restarts and outages, keeps obeying and reporting:
// - A failed first connection is retried on the same handle, like a lost one:
//   the network thread starts anyway and reconnects after 1 s, 2 s, 4 s, ...
//   up to 30 s between attempts (back to 1 s after an accepted connection).
// - On every accepted connection (CONNACK result 0) every topic of the
//   subscriber table is subscribed again, QoS 1; add_suber subscribes at once
//   only while connected, so no topic is subscribed twice on one connection.
// - While not connected, publish calls no library function: it prints
//   "Error publishing: The client is not currently connected." and drops the
//   message, so no backlog builds up during a broker outage.
//
// Every line goes to standard output, whole, ended with a newline and flushed.
// The password is never printed.
//
// Threads. The caller's thread (in the service the main thread) calls ins(),
// the setters, init, publish, add_suber, rm_suber and shutdown; the network
// thread runs the library's loop and the callbacks, and from on_message the
// subscribers' handlers, with the table lock __m_mtx held. A handler may
// publish, but must not call add_suber or rm_suber nor destroy a subscriber.
// The client itself never calls the library while it holds __m_mtx (only a
// handler's publish does). publish, add_suber's subscription and the teardown
// share a second, short lock that guards the handle, so that no call can reach
// a destroyed handle; publish never waits for a dispatch under way.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt_dataio {

// The body of one MQTT message, byte for byte, possibly empty.
using Payload = std::vector<unsigned char>;

class subscriber_basic;

// Optional TLS to the broker (off while ca_file is empty).
struct tls_settings {
    // PEM file of the certificate authorities. When set, the connection uses
    // TLS and verifies the broker's certificate and its host name (the host
    // given to init) against it. Configuration key "mqtt_tls_ca_file".
    std::string ca_file;
    // A client certificate and its private key (PEM, key not encrypted):
    // both or neither. Keys "mqtt_tls_cert_file" and "mqtt_tls_key_file".
    std::string cert_file;
    std::string key_file;
};

class client {
  public:
    // The single instance (a function-local static named `ins`). The first
    // call registers its destructor, the teardown, to run at process exit.
    static client& ins();

    // --- Settings, to be called before init (later calls have no effect) ---

    // TLS to the broker. A setting that the library refuses, or a client
    // certificate without its key (or the reverse, or either without a CA
    // file), makes init print one "Error: " line (the library's text, or a
    // plain statement of what is missing) and make no connection at all: the
    // client stays uninitialised and never falls back to an unencrypted
    // connection. A broker whose certificate does not verify is refused at
    // each attempt; the retries stay encrypted. The entry point fills it from
    // "mqtt_tls_ca_file", "mqtt_tls_cert_file" and "mqtt_tls_key_file".
    void set_tls(const tls_settings& tls);

    // Availability on `topic` (empty: off). The client then sets a last will
    // of "offline" (retained, QoS 1) on it, publishes "online" (retained,
    // QoS 1) after every accepted connection, and "offline" (retained, QoS 1)
    // before it disconnects in the teardown. A topic that the library refuses
    // for the will gives an "Error: " line and the client goes on without
    // availability. The entry point fills it from "availability_topic".
    void set_availability_topic(const std::string& topic);

    // --- Connection, publishing and the subscriber table ---

    // Connects to the broker and starts the network thread. Does nothing once
    // initialised, and nothing after shutdown. Prints
    // "mqtt client init done, connecting to HOST:PORT" also when the first
    // connection failed (after its "Error: " line), since the network thread
    // retries it.
    void init(const std::string& host, const unsigned short& port, const std::string& user,
              const std::string& pwd);

    // Sends one message, QoS 1, not retained. Nothing (and no line) while
    // uninitialised or after shutdown; the "not currently connected" line
    // while disconnected; "Error publishing: " and the library's text when the
    // library refuses it.
    void publish(const std::string& topic, const std::vector<unsigned char>& payload);

    // Enters `suber` in the table for `topic` ("create mqtt_subcriber topic: "
    // or "create mqtt_subcriber failed, had exist same topic: ") and, only
    // while connected, subscribes to the topic at once (also for the refused
    // duplicate); otherwise the next accepted connection
    // subscribes it.
    void add_suber(const std::string& topic, subscriber_basic* suber);

    // Removes the table's entry for `topic`, whichever subscriber it points to
    // ("destroy mqtt_subcriber topic: " or "destroy mqtt_subcriber failed, not
    // exist same topic: "). Nothing is unsubscribed at the broker.
    void rm_suber(const std::string& topic);

    // --- Teardown ---

    // Tears the client down; idempotent, and the destructor calls it.
    // 1. With a connection and an availability topic: publishes "offline"
    //    (retained, QoS 1) and waits up to 0.5 s for the broker's PUBACK.
    // 2. Disconnects, stops the network loop and waits up to about 1 s for the
    //    network thread's end (also when that thread is between two attempts,
    //    connecting, or in a handler), then joins it.
    // 3. Only once that thread has ended: destroys the handle and cleans the
    //    library up. Otherwise both are left alone (the thread is detached), so
    //    no destroyed handle ever reaches the library.
    // 4. Empties the table under __m_mtx, so after a handler still running.
    // After it the client stays down: init, publish and the settings have no
    // effect. Called from a handler on the network thread, it does not wait for
    // that thread and leaves the table (whose lock that thread holds) alone. A
    // call while another one is under way returns at once.
    //
    // init also registers it with atexit, after OpenSSL's own exit cleanup
    // (which libmosquitto would otherwise set up later, at the first TLS
    // connection attempt): at exit the teardown then runs before that cleanup,
    // and before everything registered before init (so the teardown still
    // comes before the exit log's "Program exited normally.").
    void shutdown();

    // True from an accepted CONNACK until the connection is lost.
    bool connected() const;

    ~client();

    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Library callbacks (network thread). The user data is null and ignored.
    static void on_connect(struct mosquitto* mosq, void* obj, int rc);
    static void on_subscribe(struct mosquitto* mosq, void* obj, int mid, int qos_count,
                             const int* granted_qos);
    static void on_message(struct mosquitto* mosq, void* obj,
                           const struct mosquitto_message* message);
    static void on_disconnect(struct mosquitto* mosq, void* obj, int rc);
    static void on_publish(struct mosquitto* mosq, void* obj, int mid);

  private:
    client() = default;

    static void network_loop(struct mosquitto* mosq);
    static void set_connected(bool connected);

    // Class-wide state. __m_init and the connection flag are atomic, read by
    // both threads. __m_mosq and __m_thread are used by the caller's side
    // only, under a lock of their own (not __m_mtx), never by the network
    // thread, which is handed the handle when it starts. The network thread is
    // kept joinable: the teardown joins it once its body has returned (or
    // detaches it when it does not end in time).
    static std::atomic<bool> __m_init;
    static struct mosquitto* __m_mosq;
    static std::shared_ptr<std::thread> __m_thread;
    static std::mutex __m_mtx;
    static std::map<std::string, subscriber_basic*> __m_sub_list;

    static std::atomic<bool> __m_connected;
    static std::atomic<bool> __m_down;  // shutdown has begun
};

}  // namespace mqtt_dataio
