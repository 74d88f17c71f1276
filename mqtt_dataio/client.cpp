#include "mqtt_dataio/client.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <random>
#include <utility>

#include "mqtt_dataio/subscriber.h"
#include "tools/log_line.h"
#include "tools/printable.h"
#include "tools/signal_stack.h"

namespace mqtt_dataio {

namespace {

using std::chrono::milliseconds;
using Action = Connection::Action;
using State = Connection::State;

constexpr int kKeepAliveSeconds = 60;
constexpr int kQos = 1;
// One pass of the library's loop waits at most this long, so that the network
// thread notices the time and a stop request promptly also when nothing wakes
// it.
constexpr int kLoopTimeoutMs = 100;
constexpr auto kOfflineAckWait = milliseconds(500);
constexpr auto kThreadEndWait = milliseconds(1000);

// Set on the network thread: the library's error lines that count for an
// attempt are the ones it logs there.
thread_local bool t_network_thread = false;

const char kOnline[] = "online";
const char kOffline[] = "offline";

// A client key must not be encrypted: refuse a passphrase instead of letting
// OpenSSL ask for one on the terminal.
int no_passphrase(char*, int, int, void*) {
    return 0;
}

bool set_up_tls(struct mosquitto* mosq, const tls_settings& tls) {
    const bool cert = !tls.cert_file.empty();
    const bool key = !tls.key_file.empty();
    switch (first_tls_gap(tls)) {
        case tls_gap::cert_without_key:
            tools::LogLine(std::cout, tools::Priority::kError)
                << "Error: TLS client certificate given without its key (mqtt_tls_key_file)";
            return false;
        case tls_gap::key_without_cert:
            tools::LogLine(std::cout, tools::Priority::kError)
                << "Error: TLS client key given without its certificate (mqtt_tls_cert_file)";
            return false;
        case tls_gap::no_ca_file:
            tools::LogLine(std::cout, tools::Priority::kError)
                << "Error: TLS client certificate or key given without a "
                   "CA file (mqtt_tls_ca_file)";
            return false;
        case tls_gap::none:
            break;
    }
    if (tls.ca_file.empty()) {
        return true;  // no TLS
    }
    int rc = mosquitto_tls_set(mosq, tls.ca_file.c_str(), nullptr,
                               cert ? tls.cert_file.c_str() : nullptr,
                               key ? tls.key_file.c_str() : nullptr, &no_passphrase);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_tls_opts_set(mosq, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_tls_insecure_set(mosq, false);  // verify the host name too
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout, tools::Priority::kError) << "Error: " << mosquitto_strerror(rc);
        return false;
    }
    return true;
}

client& from_user_data(void* obj) {
    return *static_cast<client*>(obj);
}

// How a connection was closed, from the library's result.
Connection::Close close_kind(int rc) {
    if (rc == 0) {
        return Connection::Close::kByClient;  // the client's own DISCONNECT
    }
    if (rc == MOSQ_ERR_KEEPALIVE) {
        return Connection::Close::kByKeepAlive;
    }
    return Connection::Close::kByBroker;
}

bool has(const Connection::Actions& actions, Action::Kind kind) {
    for (const Action& action : actions) {
        if (action.kind == kind) {
            return true;
        }
    }
    return false;
}

// The broker's PUBACK of a report is the last segment on the connection for
// a while, and the kernel delays its ACK (by 40 ms at least), as the socket is
// in interactive mode after our own PUBACKs of control requests. A request
// that the broker forwards meanwhile is a small segment behind unacknowledged
// data, which Nagle's algorithm on the broker's socket holds until that ACK
// goes out: the request waits up to 40 ms. TCP_QUICKACK sends the ACK now;
// the kernel clears the flag again by itself, so it is set on every PUBACK.
// Over TLS the descriptor is the same TCP socket. Should it fail, only the
// delay stays: nothing to report.
void acknowledge_at_once(struct mosquitto* mosq) {
    const int on = 1;
    ::setsockopt(mosquitto_socket(mosq), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void say_library_error(const char* what, int rc, tools::Priority priority) {
    tools::LogLine(std::cout, priority) << what << mosquitto_strerror(rc);
}

// OpenSSL's text of the broker certificate's verification when it failed
// (empty otherwise), while the library still has the handshake's session.
std::string verify_error(struct mosquitto* mosq) {
    const SSL* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq));
    const long result = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    return result == X509_V_OK ? std::string() : X509_verify_cert_error_string(result);
}

}  // namespace

tls_gap first_tls_gap(const tls_settings& tls) {
    const bool cert = !tls.cert_file.empty();
    const bool key = !tls.key_file.empty();
    if (cert && !key) {
        return tls_gap::cert_without_key;
    }
    if (key && !cert) {
        return tls_gap::key_without_cert;
    }
    if (cert && tls.ca_file.empty()) {
        return tls_gap::no_ca_file;
    }
    return tls_gap::none;
}

client& client::ins() {
    static client* const instance = new client;
    return *instance;
}

// Each process draws its own reconnection waits.
client::client() : m_connection_(std::mt19937{std::random_device{}()}) {}

bool client::connected() const {
    tools::MutexLock lock(m_state_mtx_);
    return m_connection_.connected();
}

bool client::present(Clock::time_point now) {
    tools::MutexLock lock(m_state_mtx_);
    return m_connection_.present(now);
}

unsigned long client::connections() const {
    tools::MutexLock lock(m_state_mtx_);
    return m_connection_.connections();
}

void client::set_quiet(bool quiet) {
    tools::MutexLock lock(m_state_mtx_);
    m_connection_.set_quiet(quiet);
}

void client::set_tls(const tls_settings& tls) {
    tools::MutexLock lock(m_state_mtx_);
    if (m_connection_.state() == State::kNotStarted) {
        m_tls_ = tls;
    }
}

void client::set_client_id(const std::string& id) {
    tools::MutexLock lock(m_state_mtx_);
    if (m_connection_.state() == State::kNotStarted) {
        m_client_id_ = id;
    }
}

void client::set_subscribe_qos(int qos) {
    tools::MutexLock lock(m_state_mtx_);
    if (m_connection_.state() == State::kNotStarted) {
        m_subscribe_qos_ = qos;
    }
}

void client::set_availability_topic(const std::string& topic) {
    tools::MutexLock lock(m_state_mtx_);
    if (m_connection_.state() == State::kNotStarted) {
        m_availability_ = topic;
    }
}

// --- init ---

void client::init(const std::string& host, const unsigned short& port, const std::string& user,
                  const std::string& pwd) {
    connection_settings settings;
    if (!take_settings(settings)) {
        return;
    }
    mosquitto_lib_init();
    struct mosquitto* mosq = make_handle(settings.client_id, user, pwd);
    if (mosq == nullptr) {
        return;
    }
    if (!set_up_tls(mosq, settings.tls)) {
        mosquitto_destroy(mosq);  // never stored: nothing can reach it again
        return;
    }
    const std::string availability = set_will(mosq, settings.availability);
    // The first attempt is the network thread's, so that a broker that does
    // not answer never holds up the start-up.
    start_network_thread(mosq, availability, broker_address{host, port});
    tools::LogLine(std::cout) << "mqtt client init done, connecting to " << tools::printable(host)
                              << ":" << std::dec << port;
}

bool client::take_settings(connection_settings& settings) {
    tools::MutexLock lock(m_state_mtx_);
    if (m_connection_.state() != State::kNotStarted) {
        return false;
    }
    m_lib_initialised_ = true;  // init starts the library next
    settings = connection_settings{m_tls_, m_availability_, m_client_id_};
    return true;
}

struct mosquitto* client::make_handle(const std::string& client_id, const std::string& user,
                                      const std::string& pwd) {
    // No id: the library makes one up.
    struct mosquitto* mosq =
        mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), true, this);
    if (mosq == nullptr) {
        tools::LogLine(std::cout, tools::Priority::kError) << "Error: Out of memory.";
        return nullptr;
    }
    // The loop runs on a thread of ours while other threads publish.
    mosquitto_threaded_set(mosq, true);
    if (mosquitto_username_pw_set(mosq, user.c_str(), pwd.c_str()) != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout, tools::Priority::kError)
            << "Error: Problem setting username and password";
    }
    mosquitto_connect_callback_set(mosq, &client::on_connect);
    mosquitto_subscribe_callback_set(mosq, &client::on_subscribe);
    mosquitto_message_callback_set(mosq, &client::on_message);
    mosquitto_disconnect_callback_set(mosq, &client::on_disconnect);
    mosquitto_publish_callback_set(mosq, &client::on_publish);
    mosquitto_log_callback_set(mosq, &client::on_log);
    return mosq;
}

std::string client::set_will(struct mosquitto* mosq, const std::string& availability) {
    if (availability.empty()) {
        return availability;
    }
    const int rc = mosquitto_will_set(mosq, availability.c_str(),
                                      static_cast<int>(sizeof kOffline - 1), kOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        say_library_error("Error: ", rc, tools::Priority::kError);
        return std::string();
    }
    return availability;
}

void client::start_network_thread(struct mosquitto* mosq, const std::string& availability,
                                  const broker_address& broker) {
    tools::MutexLock lock(m_state_mtx_);
    m_availability_ = availability;
    m_mosq_ = mosq;
    m_connection_.set_names(m_client_id_, availability);
    Actions first = m_connection_.start(!availability.empty());
    m_thread_ = std::thread([this, mosq, broker, first = std::move(first)] {
        tools::use_alternate_signal_stack();
        network_loop(mosq, broker, first);
    });
}

// --- The network thread ---

// The network thread's body, in place of mosquitto_loop_forever (which stops
// for good after a refused TLS handshake): the connection's actions, then a
// pass of mosquitto_loop (at most 100 ms), or the wait before the next
// attempt, and the connection's answer to the time, until it says the end.
void client::network_loop(struct mosquitto* mosq, const broker_address& broker, Actions actions) {
    t_network_thread = true;
    while (carry_out_on_network_thread(mosq, broker, actions)) {
        pass(mosq);
        actions = next_actions(mosq);
    }
    mark_thread_ended();
}

bool client::carry_out_on_network_thread(struct mosquitto* mosq, const broker_address& broker,
                                         const Actions& actions) {
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::kConnect:
            case Action::kReconnect:
                attempt(mosq, broker, action.kind == Action::kConnect);
                break;
            case Action::kDrop:
                // No DISCONNECT, so that the broker sends the will; the next
                // pass finds the connection closed, or, for an attempt given
                // up, the next attempt replaces it.
                ::shutdown(mosquitto_socket(mosq), SHUT_RDWR);
                break;
            case Action::kEnd:
                return false;
            default:
                break;  // not the time's: carried out where their event comes
        }
    }
    return true;
}

void client::attempt(struct mosquitto* mosq, const broker_address& broker, bool first) {
    m_attempt_failure_.begin();
    const int rc =
        first ? mosquitto_connect(mosq, broker.host.c_str(), broker.port, kKeepAliveSeconds)
              : mosquitto_reconnect(mosq);
    const std::string result = mosquitto_strerror(rc);  // at once: it may be errno's text
    if (first && rc != MOSQ_ERR_SUCCESS) {
        // The handle is kept for the retries.
        tools::LogLine(std::cout, tools::Priority::kWarning) << "Error: " << result;
    }
    const std::string failure = m_attempt_failure_.reason(result);
    tools::MutexLock lock(m_state_mtx_);
    carry_out(mosq, m_connection_.attempt_made(rc == MOSQ_ERR_SUCCESS, failure, Clock::now()));
}

void client::pass(struct mosquitto* mosq) {
    {
        tools::MutexLock lock(m_state_mtx_);
        if (m_connection_.state() == State::kWaitingToRetry) {
            return;
        }
    }
    // Lost, refused, never made, or the TLS handshake failed.
    const int rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        const std::string failure = m_attempt_failure_.reason(mosquitto_strerror(rc));
        tools::MutexLock lock(m_state_mtx_);
        carry_out(mosq, m_connection_.pass_failed(failure, Clock::now()));
    }
}

Connection::Actions client::next_actions(struct mosquitto* mosq) {
    tools::WaitableLock lock(m_state_mtx_);
    while (m_connection_.state() == State::kWaitingToRetry) {
        const Clock::time_point due = m_connection_.next_deadline();
        if (Clock::now() >= due) {
            break;
        }
        m_changed_.wait_until(lock.native(), due);
    }
    if (m_connection_.state() == State::kStopping && mosquitto_socket(mosq) == -1) {
        // The DISCONNECT has gone out, or there was nothing to close.
        m_connection_.closed(Connection::Close::kByClient, std::string(), Clock::now());
    }
    Actions actions = m_connection_.tick(Clock::now());
    carry_out(mosq, actions);  // the lines; the rest is the caller's
    return actions;
}

void client::mark_thread_ended() {
    tools::MutexLock lock(m_state_mtx_);
    m_connection_.thread_ended();
    m_changed_.notify_all();  // under the lock: the teardown cannot return before this
}

// --- The callbacks ---

void client::on_connect(struct mosquitto* mosq, void* obj, int rc) {
    from_user_data(obj).connack_arrived(mosq, rc);
}

void client::connack_arrived(struct mosquitto* mosq, int rc) {
    if (rc == 0) {
        m_attempt_failure_.end();
    } else {
        m_attempt_failure_.refused(mosquitto_connack_string(rc));
    }
    // One lock from the CONNACK to its last subscription: no other thread
    // sees the connection without the subscriptions it awaits, and add_suber
    // subscribes a new topic at once exactly when it comes after.
    tools::MutexLock lock(m_state_mtx_);
    const Actions actions = m_connection_.connack(rc == 0, Clock::now());
    // After the state: whoever has seen this line and then calls add_suber
    // gets its subscription at once.
    tools::LogLine(std::cout, rc == 0 ? tools::Priority::kInfo : tools::Priority::kWarning)
        << "on_connect: " << mosquitto_connack_string(rc);
    carry_out(mosq, actions);
}

void client::on_disconnect(struct mosquitto* mosq, void* obj, int rc) {
    from_user_data(obj).connection_closed(mosq, rc);
}

void client::connection_closed(struct mosquitto* mosq, int rc) {
    // After an accepted CONNACK this is the result's text alone.
    const std::string reason = m_attempt_failure_.reason(mosquitto_strerror(rc));
    tools::MutexLock lock(m_state_mtx_);
    carry_out(mosq, m_connection_.closed(close_kind(rc), reason, Clock::now()));
}

void client::on_log(struct mosquitto* mosq, void* obj, int level, const char* text) {
    // Called for every line the library logs, on any thread that calls it,
    // also under the state lock: nothing but the network thread's errors.
    if (level == MOSQ_LOG_ERR && t_network_thread) {
        from_user_data(obj).m_attempt_failure_.library_error(text, verify_error(mosq));
    }
}

void client::on_publish(struct mosquitto* mosq, void* obj, int mid) {
    acknowledge_at_once(mosq);
    from_user_data(obj).publish_acknowledged(mid);
}

void client::publish_acknowledged(int mid) {
    tools::MutexLock lock(m_state_mtx_);
    m_connection_.acknowledged(mid);
    m_changed_.notify_all();  // the teardown may await it
}

void client::on_subscribe(struct mosquitto* mosq, void* obj, int mid, int qos_count,
                          const int* granted_qos) {
    int granted = 0;
    for (int i = 0; i < qos_count; ++i) {
        tools::LogLine(std::cout) << "on_subscribe: " << std::dec << i
                                  << " :granted qos = " << granted_qos[i];
        if (granted_qos[i] <= 2) {
            ++granted;
        }
    }
    if (granted == 0) {
        tools::LogLine(std::cout, tools::Priority::kWarning)
            << "Error: All subscriptions rejected.";
    }
    from_user_data(obj).subscription_answered(mosq, mid, granted == qos_count);
}

void client::subscription_answered(struct mosquitto* mosq, int mid, bool granted) {
    Actions actions;
    {
        tools::MutexLock lock(m_state_mtx_);
        actions = m_connection_.subscription_answered(mid, granted);
    }
    if (has(actions, Action::kDisconnect)) {
        // A refused subscription: try again later, with the growing back-off.
        mosquitto_disconnect(mosq);
    }
}

void client::on_message(struct mosquitto*, void* obj, const struct mosquitto_message* message) {
    from_user_data(obj).dispatch(message);
}

void client::dispatch(const struct mosquitto_message* message) {
    const std::string topic(message->topic);
    tools::MutexLock lock(m_mtx_);
    const auto entry = m_sub_list_.find(topic);
    if (entry == m_sub_list_.end()) {
        return;
    }
    subscriber_basic& suber = *entry->second;
    const std::size_t length =
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0;
    // A payload too long for the subscriber is not copied at all.
    const std::size_t copied = length <= suber.largest_payload() ? length : 0;
    Payload payload(copied);
    if (copied != 0) {
        std::memcpy(payload.data(), message->payload, copied);
    }
    suber.on_flagged_message_arrival(payload, message_flags{message->retain, length});
}

// --- Carrying the connection's actions out ---

void client::carry_out(struct mosquitto* mosq, const Actions& actions) {
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::kSubscribe:
            case Action::kSubscribeAgain:
                for (const auto& topic : action.topics) {
                    subscribe(mosq, topic, action.kind == Action::kSubscribeAgain);
                }
                break;
            case Action::kPublishOnline: {
                const int rc =
                    mosquitto_publish(mosq, nullptr, m_availability_.c_str(),
                                      static_cast<int>(sizeof kOnline - 1), kOnline, kQos, true);
                if (rc != MOSQ_ERR_SUCCESS) {
                    say_library_error("Error publishing: ", rc, tools::Priority::kWarning);
                }
                break;
            }
            case Action::kSay:
            case Action::kWarn:
                write_line(action);
                break;
            default:
                break;  // not these events': carried out where theirs come
        }
    }
}

void client::subscribe(struct mosquitto* mosq, const std::string& topic, bool again) {
    int mid = 0;
    const int rc = mosquitto_subscribe(mosq, &mid, topic.c_str(), m_subscribe_qos_);
    if (rc != MOSQ_ERR_SUCCESS) {
        say_library_error("Error subscribing: ", rc, tools::Priority::kWarning);
        return;
    }
    if (!again) {
        m_connection_.subscription_asked(mid, Clock::now());
    }
}

// --- Publishing and the subscriber table ---

void client::publish(const std::string& topic, const std::vector<unsigned char>& payload) {
    send(topic, payload, false);
}

void client::publish_retained(const std::string& topic, const std::vector<unsigned char>& payload) {
    send(topic, payload, true);
}

void client::send(const std::string& topic, const std::vector<unsigned char>& payload,
                  bool retained) {
    tools::MutexLock lock(m_state_mtx_);
    const Actions actions = m_connection_.publish_asked(topic, retained);
    if (has(actions, Action::kSayNotConnected)) {
        say_library_error("Error publishing: ", MOSQ_ERR_NO_CONN, tools::Priority::kWarning);
    }
    if (!has(actions, Action::kPublish)) {
        return;
    }
    if (payload.size() > static_cast<std::size_t>(INT_MAX)) {
        say_library_error("Error publishing: ", MOSQ_ERR_PAYLOAD_SIZE, tools::Priority::kWarning);
        return;
    }
    // Under the lock, so that its PUBACK cannot come before its entry.
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.empty() ? nullptr : payload.data(), kQos, retained);
    if (rc != MOSQ_ERR_SUCCESS) {
        say_library_error("Error publishing: ", rc, tools::Priority::kWarning);
        return;
    }
    m_connection_.published(
        mid, retained ? Connection::Sent::kRetained : Connection::Sent::kCounted, Clock::now());
}

void client::add_suber(const std::string& topic, subscriber_basic* suber) {
    {
        tools::MutexLock lock(m_mtx_);
        if (m_sub_list_.count(topic) != 0) {
            tools::LogLine(std::cout, tools::Priority::kWarning)
                << "create mqtt_subcriber failed, had exist same topic: "
                << tools::printable(topic);
        } else {
            m_sub_list_.emplace(topic, suber);
            tools::LogLine(std::cout) << "create mqtt_subcriber topic: " << tools::printable(topic);
        }
    }
    // Under the lock of on_connect's subscriptions, so that exactly one of the
    // two subscribes a new topic (also the refused duplicate, while connected).
    tools::MutexLock lock(m_state_mtx_);
    carry_out(m_mosq_, m_connection_.topic_added(topic));
}

void client::subscribe_again(const std::string& topic) {
    tools::MutexLock lock(m_state_mtx_);
    carry_out(m_mosq_, m_connection_.subscribe_again(topic));
}

void client::rm_suber(const std::string& topic) {
    {
        tools::MutexLock lock(m_mtx_);
        const auto it = m_sub_list_.find(topic);
        if (it == m_sub_list_.end()) {
            tools::LogLine(std::cout, tools::Priority::kWarning)
                << "destroy mqtt_subcriber failed, not exist same topic: "
                << tools::printable(topic);
            return;
        }
        m_sub_list_.erase(it);
        tools::LogLine(std::cout) << "destroy mqtt_subcriber topic: " << tools::printable(topic);
    }
    tools::MutexLock lock(m_state_mtx_);
    m_connection_.topic_removed(topic);
}

// --- The teardown ---

void client::shutdown() {
    struct mosquitto* mosq = nullptr;
    bool lib_initialised = false;
    bool on_network_thread = false;
    bool disconnect = false;
    {
        // Waits out a publish or subscription under way; later ones find the
        // connection stopped and call nothing.
        tools::WaitableLock lock(m_state_mtx_);
        const State before = m_connection_.state();
        if (before == State::kStopping || before == State::kDown) {
            return;
        }
        const Actions actions = m_connection_.stop(Clock::now());
        m_changed_.notify_all();  // ends a wait between two attempts
        mosq = m_mosq_;
        lib_initialised = m_lib_initialised_;
        // The network thread cannot wait for itself.
        on_network_thread = m_thread_.get_id() == std::this_thread::get_id();
        if (has(actions, Action::kPublishOffline)) {
            say_offline(mosq, !on_network_thread, lock);
        }
        disconnect = has(actions, Action::kDisconnect);
    }
    if (disconnect) {
        mosquitto_disconnect(mosq);  // queued after "offline"; wakes the loop
    }
    const bool thread_ended = wait_for_thread_end(!on_network_thread);
    join_or_detach_network_thread(thread_ended);
    if (thread_ended) {
        release_library(mosq, lib_initialised);
    }
    if (on_network_thread) {
        // In a handler: this thread holds m_mtx_ in on_message, so the table
        // is left alone.
        return;
    }
    empty_table();
}

void client::say_offline(struct mosquitto* mosq, bool may_wait, tools::WaitableLock& lock) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, m_availability_.c_str(),
                                     static_cast<int>(sizeof kOffline - 1), kOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS || !may_wait) {
        return;
    }
    m_connection_.published(mid, Connection::Sent::kOffline, Clock::now());
    const Clock::time_point deadline = Clock::now() + kOfflineAckWait;
    while (!m_connection_.offline_acknowledged() && m_connection_.state() != State::kDown &&
           m_changed_.wait_until(lock.native(), deadline) == std::cv_status::no_timeout) {
    }
}

bool client::wait_for_thread_end(bool may_wait) {
    tools::WaitableLock lock(m_state_mtx_);
    const Clock::time_point deadline = Clock::now() + kThreadEndWait;
    while (may_wait && m_connection_.state() != State::kDown &&
           m_changed_.wait_until(lock.native(), deadline) == std::cv_status::no_timeout) {
    }
    return m_connection_.state() == State::kDown;
}

void client::join_or_detach_network_thread(bool ended) {
    std::thread thread;
    {
        tools::MutexLock lock(m_state_mtx_);
        thread.swap(m_thread_);
    }
    if (!thread.joinable()) {
        return;
    }
    if (ended) {
        // Its body has returned: the join only waits for the thread's own
        // end (OpenSSL's per-thread clean-up included), at once.
        thread.join();
    } else {
        thread.detach();  // it did not end in time: leave it be
    }
}

void client::release_library(struct mosquitto* mosq, bool lib_initialised) {
    if (mosq != nullptr) {
        {
            tools::MutexLock lock(m_state_mtx_);
            m_mosq_ = nullptr;
        }
        mosquitto_destroy(mosq);
    }
    if (lib_initialised) {
        mosquitto_lib_cleanup();
    }
}

void client::empty_table() {
    tools::MutexLock lock(m_mtx_);
    m_sub_list_.clear();
}

}  // namespace mqtt_dataio
