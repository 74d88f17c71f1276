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
//   up to 30 s between attempts (back to 1 s after an accepted connection),
//   each wait drawn between half of that and all of it (a generator seeded
//   per process), so that a fleet does not reconnect in lockstep.
// - On every accepted connection (CONNACK result 0) every topic of the
//   subscriber table is subscribed again, QoS 1; add_suber subscribes at once
//   only while connected, so no topic is subscribed twice on one connection.
// - While not connected, publish calls no library function: it prints
//   "Error publishing: The client is not currently connected." and drops the
//   message, so no backlog builds up during a broker outage.
// - The broker's presence (mqtt_dataio::Presence) is judged from the
//   connection, the grants of the subscriptions asked on it and the
//   acknowledgements of the non-retained publishes (in the service: the status
//   report, once a second); retained publishes are not counted. A publish
//   unacknowledged for more than 10 s ends the connection without a
//   DISCONNECT (the socket is shut down, so the broker sends the will), with
//   "mqtt disconnected: no acknowledgement for 10 s", and the client
//   reconnects with its back-off. The library's keep-alive loss reads
//   "mqtt disconnected: keep-alive timeout".
// - No answer ends the wait for it: an attempt without its CONNACK within
//   10 s ("mqtt connection attempt got no CONNACK in 10 s") and a connection
//   without the SUBACK of a subscription asked on it within 10 s ("mqtt
//   subscription got no SUBACK in 10 s") are failed attempts: the socket is
//   shut down and the next attempt comes after the growing back-off.
// - Every failed attempt says why on standard error, once until the reason
//   changes or a connection is accepted: "mqtt connection failed: REASON",
//   in the library's or OpenSSL's words (mqtt_dataio::AttemptFailure, fed
//   from the library's log callback and results).
//
// Every line goes to standard output, whole, ended with a newline and flushed,
// except "mqtt connection failed: " and "broker closes the connection right
// after accepting it: ", which go to standard error.
// The password is never printed.
//
// The connection's life is decided by mqtt_dataio::Connection, a pure state
// machine; the client tells it the library's events and the time, and carries
// its actions out.
//
// Threads. The caller's thread (in the service the main thread) calls ins(),
// the setters, init, publish, add_suber, rm_suber and shutdown; the network
// thread runs the library's loop and the callbacks, and from on_message the
// subscribers' handlers, with the table lock m_mtx_ held. A handler may
// publish, but must not call add_suber or rm_suber nor destroy a subscriber.
// The client itself never calls the library while it holds m_mtx_ (only a
// handler's publish does), and never calls a handler or other unknown code
// under its state lock m_state_mtx_: the lifecycle (the Connection), the
// handle, the thread and the settings, held around each subscription and
// publish so that no answer can come before its message id is entered and no
// call can reach a destroyed handle. The connect and reconnect calls, which
// may block in a name lookup, and the DISCONNECT are made without it. The
// network thread is known by its std::thread::id. The library's log callback
// comes on whichever thread calls the library, also under the state lock: it
// takes no lock and keeps only the network thread's error lines, in the
// AttemptFailure that only that thread uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_dataio/attempt_failure.h"
#include "mqtt_dataio/connection/connection.h"
#include "tools/bytes.h"
#include "tools/mutex.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtt_dataio {

// The body of one MQTT message, byte for byte, possibly empty.
using Payload = tools::Bytes;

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

// What is missing from TLS settings that name a client certificate or key,
// the first of these that applies; the client refuses such settings, and the
// entry point refuses them before the client starts.
enum class tls_gap {
    none,
    cert_without_key,
    key_without_cert,
    no_ca_file,  // a certificate and its key, but no CA file
};
tls_gap first_tls_gap(const tls_settings& tls);

class client {
  public:
    // The single instance, made at the first call and never destroyed: a
    // network thread that outlived the teardown's wait still finds it.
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
    void set_tls(const tls_settings& tls) EXCLUDES(m_state_mtx_);

    // Availability on `topic` (empty: off). The client then sets a last will
    // of "offline" (retained, QoS 1) on it, publishes "online" (retained,
    // QoS 1) after every accepted connection, and "offline" (retained, QoS 1)
    // before it disconnects in the teardown. A topic that the library refuses
    // for the will gives an "Error: " line and the client goes on without
    // availability. The entry point fills it from "availability_topic".
    void set_availability_topic(const std::string& topic) EXCLUDES(m_state_mtx_);

    // The client id given to the broker (empty: none, the library makes one
    // up). The entry point fills it from "mqtt_client_id".
    void set_client_id(const std::string& id) EXCLUDES(m_state_mtx_);

    // The QoS of the subscriptions, 0 or 1 (default 1). With 0, a broker
    // cluster that keeps a QoS-1 subscription's queue on one node can still
    // deliver through another; a request in flight during a reconnection may
    // then be lost. The entry point fills it from "mqtt_subscribe_qos".
    void set_subscribe_qos(int qos) EXCLUDES(m_state_mtx_);

    // --- Connection, publishing and the subscriber table ---

    // Starts the network thread, which makes the first connection attempt,
    // so that a broker that never answers does not hold up the caller. Does
    // nothing once initialised, and nothing after shutdown. Prints
    // "mqtt client init done, connecting to HOST:PORT" before it returns; a
    // failed first attempt writes its "Error: " line from the network thread,
    // which then retries.
    void init(const std::string& host, const unsigned short& port, const std::string& user,
              const std::string& pwd) EXCLUDES(m_state_mtx_);

    // Sends one message, QoS 1, not retained. Nothing (and no line) while
    // uninitialised or after shutdown; the "not currently connected" line
    // while disconnected; "Error publishing: " and the library's text when the
    // library refuses it.
    void publish(const std::string& topic, const std::vector<unsigned char>& payload)
        EXCLUDES(m_state_mtx_);

    // The same, retained (QoS 1): a state that a subscriber should see at
    // once, also when it subscribes later. While disconnected nothing is sent
    // and nothing printed: its sender sends it again after the next accepted
    // connection (connections()).
    void publish_retained(const std::string& topic, const std::vector<unsigned char>& payload)
        EXCLUDES(m_state_mtx_);

    // With `quiet`, "Error publishing: The client is not currently connected."
    // is printed once per outage instead of at every publish. Any thread.
    void set_quiet(bool quiet) EXCLUDES(m_state_mtx_);

    // How many connections the broker has accepted so far. Any thread.
    unsigned long connections() const EXCLUDES(m_state_mtx_);

    // Enters `suber` in the table for `topic` ("create mqtt_subcriber topic: "
    // or "create mqtt_subcriber failed, had exist same topic: ") and, only
    // while connected, subscribes to the topic at once (also for the refused
    // duplicate); otherwise the next accepted connection
    // subscribes it.
    void add_suber(const std::string& topic, subscriber_basic* suber)
        EXCLUDES(m_mtx_, m_state_mtx_);

    // Subscribes to a topic of the table again while connected, so that the
    // broker sends its retained message on it again, with the retain flag
    // (MQTT 3.1.1: a subscription that replaces an existing one sends the
    // retained messages again and interrupts no flow of publications).
    // Nothing while not connected: the next connection subscribes anyway.
    // May be called from a handler. "Error subscribing: " and the library's
    // text when the library refuses it.
    void subscribe_again(const std::string& topic) EXCLUDES(m_state_mtx_);

    // Removes the table's entry for `topic`, whichever subscriber it points to
    // ("destroy mqtt_subcriber topic: " or "destroy mqtt_subcriber failed, not
    // exist same topic: "). Nothing is unsubscribed at the broker.
    void rm_suber(const std::string& topic) EXCLUDES(m_mtx_, m_state_mtx_);

    // --- Teardown ---

    // Tears the client down; idempotent.
    // 1. Stops: no "online" after this. With a connection and an availability
    //    topic: publishes "offline" (retained, QoS 1) and waits up to 0.5 s
    //    for the broker's PUBACK.
    // 2. Disconnects, stops the network loop and waits up to about 1 s for the
    //    network thread's end (also when that thread is between two attempts,
    //    connecting, or in a handler), then joins it.
    // 3. Only once that thread has ended: destroys the handle and cleans the
    //    library up. Otherwise both are left alone (the thread is detached), so
    //    no destroyed handle ever reaches the library.
    // 4. Empties the table under m_mtx_, so after a handler still running.
    // After it the client stays down: init, publish and the settings have no
    // effect. Called from a handler on the network thread, it does not wait for
    // that thread and leaves the table (whose lock that thread holds) alone. A
    // call while another one is under way returns at once.
    //
    // Nothing calls it at exit: the process calls it before it ends (before
    // main returns or exit is called), so that the network thread has ended
    // before the exit functions tear down what it uses (OpenSSL's own exit
    // cleanup among them). A process that ends without it just drops the
    // connection, and the broker sends the will.
    void shutdown() EXCLUDES(m_mtx_, m_state_mtx_);

    // True from an accepted CONNACK until the connection is lost or the
    // teardown begins. Any thread.
    bool connected() const EXCLUDES(m_state_mtx_);

    // Whether the broker is present at `now` (see Presence): connected, every
    // subscription asked on this connection granted, no counted publish
    // unacknowledged for more than 5 s. Any thread.
    bool present(std::chrono::steady_clock::time_point now) EXCLUDES(m_state_mtx_);

    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Library callbacks (network thread). The user data `obj` is the client,
    // given to mosquitto_new; each hands the event to it.
    static void on_connect(struct mosquitto* mosq, void* obj, int rc);
    static void on_subscribe(struct mosquitto* mosq, void* obj, int mid, int qos_count,
                             const int* granted_qos);
    static void on_message(struct mosquitto* mosq, void* obj,
                           const struct mosquitto_message* message);
    static void on_disconnect(struct mosquitto* mosq, void* obj, int rc);
    static void on_publish(struct mosquitto* mosq, void* obj, int mid);
    // The library's log (any thread that calls the library): the network
    // thread's error lines, for the attempt's failure.
    static void on_log(struct mosquitto* mosq, void* obj, int level, const char* text);

  private:
    using Clock = Connection::Clock;
    using Actions = Connection::Actions;

    // What init takes from the settings.
    struct connection_settings {
        tls_settings tls;
        std::string availability;
        std::string client_id;  // empty: the library makes one up
    };
    // Where the first attempt goes.
    struct broker_address {
        std::string host;
        unsigned short port;
    };

    client();
    ~client() = delete;  // never destroyed (see ins)

    // --- init's steps, on the caller's thread ---
    // The settings, or nothing once initialised or down.
    bool take_settings(connection_settings& settings) EXCLUDES(m_state_mtx_);
    // The library's handle with the credentials and the callbacks; null
    // (after its line) when the library has no memory for it.
    struct mosquitto* make_handle(const std::string& client_id, const std::string& user,
                                  const std::string& pwd);
    // The will on the availability topic; returns the topic kept for
    // availability (empty when the library refused it, after its line).
    static std::string set_will(struct mosquitto* mosq, const std::string& availability);
    void start_network_thread(struct mosquitto* mosq, const std::string& availability,
                              const broker_address& broker) EXCLUDES(m_state_mtx_);

    // --- The network thread ---
    void network_loop(struct mosquitto* mosq, const broker_address& broker, Actions actions)
        EXCLUDES(m_state_mtx_);
    // Carries out the connection's actions that are the network thread's:
    // the attempts, the drop; false at the loop's end.
    bool carry_out_on_network_thread(struct mosquitto* mosq, const broker_address& broker,
                                     const Actions& actions) EXCLUDES(m_state_mtx_);
    void attempt(struct mosquitto* mosq, const broker_address& broker, bool first)
        EXCLUDES(m_state_mtx_);
    // One pass of the library's loop, unless an attempt is awaited.
    void pass(struct mosquitto* mosq) EXCLUDES(m_state_mtx_);
    // Waits while an attempt is not due yet (a stop ends the wait), then asks
    // the connection what the time calls for.
    Actions next_actions(struct mosquitto* mosq) EXCLUDES(m_state_mtx_);
    void mark_thread_ended() EXCLUDES(m_state_mtx_);

    // --- The callbacks' events ---
    void connack_arrived(struct mosquitto* mosq, int rc) EXCLUDES(m_state_mtx_);
    void connection_closed(struct mosquitto* mosq, int rc) EXCLUDES(m_state_mtx_);
    void subscription_answered(struct mosquitto* mosq, int mid, bool granted)
        EXCLUDES(m_state_mtx_);
    void publish_acknowledged(int mid) EXCLUDES(m_state_mtx_);
    void dispatch(const struct mosquitto_message* message) EXCLUDES(m_mtx_);

    // Carries out the subscriptions, "online" and the lines.
    void carry_out(struct mosquitto* mosq, const Actions& actions) REQUIRES(m_state_mtx_);
    // A renewal (`again`) is not told to the connection: its SUBACK's
    // refusal still counts, with any message id.
    void subscribe(struct mosquitto* mosq, const std::string& topic, bool again = false)
        REQUIRES(m_state_mtx_);
    void send(const std::string& topic, const std::vector<unsigned char>& payload, bool retained)
        EXCLUDES(m_state_mtx_);

    // --- The teardown's steps (see shutdown) ---
    // Publishes "offline" and, when `may_wait`, waits for its acknowledgement.
    void say_offline(struct mosquitto* mosq, bool may_wait, tools::WaitableLock& lock)
        REQUIRES(m_state_mtx_);
    // Returns whether the network thread's body has ended (or never ran).
    bool wait_for_thread_end(bool may_wait) EXCLUDES(m_state_mtx_);
    void join_or_detach_network_thread(bool ended) EXCLUDES(m_state_mtx_);
    void release_library(struct mosquitto* mosq, bool lib_initialised) EXCLUDES(m_state_mtx_);
    void empty_table() EXCLUDES(m_mtx_);

    // Locks, in the order in which they nest (the process's table of locks is
    // in docs/design.md): the library's callback lock (held around every
    // callback) -> m_mtx_ -> m_state_mtx_ -> the library's own locks. No lock
    // of the client is taken under m_state_mtx_; only the library is called.

    // The subscriber table, guarded by m_mtx_, which on_message holds around
    // the handlers.
    tools::Mutex m_mtx_;
    std::map<std::string, subscriber_basic*> m_sub_list_ GUARDED_BY(m_mtx_);

    // Everything else, guarded by m_state_mtx_; m_changed_ tells of a stop, an
    // acknowledgement and the network thread's end. The connection's state
    // is the one lifecycle state; it also knows the table's topics, so that
    // add_suber and on_connect agree on who subscribes a new one. The network
    // loop is handed the handle when it starts and does not use m_mosq_. The
    // thread is kept joinable: the teardown joins it once its body has
    // returned (or detaches it when it does not end in time).
    // Why the attempt under way fails: the network thread's alone (its
    // attempts, passes, callbacks and log lines), so under no lock.
    AttemptFailure m_attempt_failure_;

    mutable tools::Mutex m_state_mtx_;
    std::condition_variable m_changed_;
    Connection m_connection_ GUARDED_BY(m_state_mtx_);
    struct mosquitto* m_mosq_ GUARDED_BY(m_state_mtx_) = nullptr;
    std::thread m_thread_ GUARDED_BY(m_state_mtx_);
    tls_settings m_tls_ GUARDED_BY(m_state_mtx_);
    // The setting until init, then the topic in use (empty: off).
    std::string m_availability_ GUARDED_BY(m_state_mtx_);
    std::string m_client_id_ GUARDED_BY(m_state_mtx_);
    int m_subscribe_qos_ GUARDED_BY(m_state_mtx_) = 1;
    bool m_lib_initialised_ GUARDED_BY(m_state_mtx_) = false;
};

}  // namespace mqtt_dataio
