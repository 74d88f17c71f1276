#include "mqtt_dataio/client.h"

#include <mosquitto.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <random>

#include "mqtt_dataio/subscriber.h"
#include "tools/log_line.h"
#include "tools/signal_stack.h"

namespace mqtt_dataio {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 60;
constexpr int kQos = 1;
constexpr unsigned kReconnectDelayMin = 1;  // seconds, doubled after each failed attempt
constexpr unsigned kReconnectDelayMax = 30;
// One pass of the library's loop waits at most this long, so that the network
// thread notices the stop request promptly also when nothing wakes it.
constexpr int kLoopTimeoutMs = 100;
constexpr auto kOfflineAckWait = milliseconds(500);
constexpr auto kThreadEndWait = milliseconds(1000);
// After a stop request the network thread keeps running the loop this long at
// most, for the queued "offline" and DISCONNECT to go out.
constexpr auto kStopGrace = milliseconds(1000);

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
    if (tls.ca_file.empty()) {
        if (!cert && !key) {
            return true;  // no TLS
        }
        tools::LogLine(std::cout)
            << "Error: TLS client certificate or key given without a CA file (mqtt_tls_ca_file)";
        return false;
    }
    if (cert && !key) {
        tools::LogLine(std::cout)
            << "Error: TLS client certificate given without its key (mqtt_tls_key_file)";
        return false;
    }
    if (key && !cert) {
        tools::LogLine(std::cout)
            << "Error: TLS client key given without its certificate (mqtt_tls_cert_file)";
        return false;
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
        tools::LogLine(std::cout) << "Error: " << mosquitto_strerror(rc);
        return false;
    }
    return true;
}

client& from_user_data(void* obj) {
    return *static_cast<client*>(obj);
}

// Why a connection was lost, from the library's result.
std::string loss_reason(int rc) {
    if (rc == MOSQ_ERR_KEEPALIVE) {
        return "keep-alive timeout";
    }
    return mosquitto_strerror(rc);
}

}  // namespace

client& client::ins() {
    static client* const instance = new client;
    return *instance;
}

bool client::connected() const {
    return m_connected_.load();
}

bool client::present(steady_clock::time_point now) {
    tools::MutexLock lock(m_presence_mtx_);
    return m_presence_.present(now);
}

void client::set_tls(const tls_settings& tls) {
    tools::MutexLock lock(m_handle_mtx_);
    if (m_init_.load() || m_down_.load()) {
        return;
    }
    m_tls_ = tls;
}

void client::set_quiet(bool quiet) {
    m_quiet_.store(quiet);
}

unsigned long client::connections() const {
    return m_connections_.load();
}

void client::set_client_id(const std::string& id) {
    tools::MutexLock lock(m_handle_mtx_);
    if (m_init_.load() || m_down_.load()) {
        return;
    }
    m_client_id_ = id;
}

void client::set_availability_topic(const std::string& topic) {
    tools::MutexLock lock(m_handle_mtx_);
    if (m_init_.load() || m_down_.load()) {
        return;
    }
    m_availability_wanted_ = topic;
}

// --- init ---

void client::init(const std::string& host, const unsigned short& port, const std::string& user,
                  const std::string& pwd) {
    if (m_init_.load() || m_down_.load()) {
        return;
    }
    const connection_settings settings = take_settings();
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
    start_network_thread(mosq, availability, host, port);
    {
        tools::MutexLock lock(m_mtx_);
        m_init_.store(true);
    }
    tools::LogLine(std::cout) << "mqtt client init done, connecting to " << host << ":" << std::dec
                              << port;
}

client::connection_settings client::take_settings() {
    tools::MutexLock lock(m_handle_mtx_);
    m_lib_initialised_ = true;  // init starts the library next
    return connection_settings{m_tls_, m_availability_wanted_, m_client_id_};
}

struct mosquitto* client::make_handle(const std::string& client_id, const std::string& user,
                                      const std::string& pwd) {
    // No id: the library makes one up.
    struct mosquitto* mosq =
        mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), true, this);
    if (mosq == nullptr) {
        tools::LogLine(std::cout) << "Error: Out of memory.";
        return nullptr;
    }
    // The loop runs on a thread of ours while other threads publish.
    mosquitto_threaded_set(mosq, true);
    if (mosquitto_username_pw_set(mosq, user.c_str(), pwd.c_str()) != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error: Problem setting username and password";
    }
    mosquitto_connect_callback_set(mosq, &client::on_connect);
    mosquitto_subscribe_callback_set(mosq, &client::on_subscribe);
    mosquitto_message_callback_set(mosq, &client::on_message);
    mosquitto_disconnect_callback_set(mosq, &client::on_disconnect);
    mosquitto_publish_callback_set(mosq, &client::on_publish);
    // For the record: network_loop applies these values itself, after every
    // kind of failed attempt. mosquitto_loop_forever does not: with 2.0.11 it
    // returns for good after a TLS refusal (a broker certificate that does not
    // verify), so the thread would end and the client stay deaf.
    mosquitto_reconnect_delay_set(mosq, kReconnectDelayMin, kReconnectDelayMax, true);
    return mosq;
}

std::string client::set_will(struct mosquitto* mosq, const std::string& availability) {
    if (availability.empty()) {
        return availability;
    }
    const int rc = mosquitto_will_set(mosq, availability.c_str(),
                                      static_cast<int>(sizeof kOffline - 1), kOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error: " << mosquitto_strerror(rc);
        return std::string();
    }
    return availability;
}

void client::connect_first(struct mosquitto* mosq, const std::string& host, unsigned short port) {
    const int rc = mosquitto_connect(mosq, host.c_str(), port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Kept: the network thread retries on this handle.
        tools::LogLine(std::cout) << "Error: " << mosquitto_strerror(rc);
    }
}

void client::start_network_thread(struct mosquitto* mosq, const std::string& availability,
                                  const std::string& host, unsigned short port) {
    {
        tools::MutexLock lock(m_run_mtx_);
        m_availability_ = availability;
        m_running_ = true;
        m_stop_ = false;
    }
    tools::MutexLock lock(m_handle_mtx_);
    m_mosq_ = mosq;
    m_thread_ = std::thread([this, mosq, host, port] {
        tools::use_alternate_signal_stack();
        connect_first(mosq, host, port);
        network_loop(mosq);
    });
}

// --- The network thread ---

// The network thread's body, in place of mosquitto_loop_forever (which stops
// for good after a refused TLS handshake):
// passes of mosquitto_loop (at most 100 ms each); after any failure (lost,
// refused, never made, TLS handshake failed) a wait of 1 s, 2 s, 4 s ... up to
// 30 s (back to 1 s after an accepted connection), jittered down to as little
// as half, which a stop request ends,
// then mosquitto_reconnect on the same handle. After a stop request it runs
// the loop only until the queued "offline" and DISCONNECT have gone out (1 s
// at most). Before each other pass, a publish unacknowledged for too long
// shuts the socket down, and that pass fails like any lost connection.
void client::network_loop(struct mosquitto* mosq) {
    unsigned delay = kReconnectDelayMin;
    bool stopping = false;
    steady_clock::time_point stop_seen;
    for (;;) {
        if (!stopping && stop_requested()) {
            stopping = true;
            stop_seen = steady_clock::now();
        }
        // Stopping: run the loop only until the DISCONNECT has gone out.
        if (stopping &&
            (mosquitto_socket(mosq) == -1 || steady_clock::now() - stop_seen > kStopGrace)) {
            break;
        }
        if (!stopping) {
            give_up_if_unacknowledged(mosq);
        }
        if (mosquitto_loop(mosq, kLoopTimeoutMs, 1) == MOSQ_ERR_SUCCESS) {
            continue;
        }
        // Not connected: lost, refused, never made, or the TLS handshake failed.
        mark_disconnected();
        m_giving_up_ = false;
        if (m_accepted_) {
            m_accepted_ = false;
            delay = kReconnectDelayMin;
        }
        if (wait_before_retry(jittered(seconds(delay)))) {
            break;
        }
        delay = std::min(delay * 2, kReconnectDelayMax);
        // A failure shows in the next pass of the loop, as an error.
        mosquitto_reconnect(mosq);
        if (stop_requested()) {
            break;
        }
    }
    mark_disconnected();
    mark_thread_ended();
}

std::chrono::milliseconds client::jittered(seconds delay) {
    const auto whole = std::chrono::duration_cast<milliseconds>(delay).count();
    std::uniform_int_distribution<long long> between(whole / 2, whole);
    return milliseconds(between(m_jitter_));
}

bool client::stop_requested() {
    tools::MutexLock lock(m_run_mtx_);
    return m_stop_;
}

bool client::wait_before_retry(milliseconds delay) {
    tools::WaitableLock lock(m_run_mtx_);
    return m_run_cv_.wait_for(lock.native(), delay, [&]() REQUIRES(m_run_mtx_) { return m_stop_; });
}

void client::mark_thread_ended() {
    tools::MutexLock lock(m_run_mtx_);
    m_running_ = false;
    m_run_cv_.notify_all();  // under the lock: the teardown cannot return before this
}

void client::mark_disconnected() {
    {
        tools::MutexLock lock(m_mtx_);
        m_connected_.store(false);
    }
    tools::MutexLock lock(m_presence_mtx_);
    m_presence_.connection_lost();
}

void client::give_up_if_unacknowledged(struct mosquitto* mosq) {
    {
        tools::MutexLock lock(m_presence_mtx_);
        if (!m_presence_.given_up(steady_clock::now())) {
            return;
        }
    }
    m_giving_up_ = true;
    // No DISCONNECT, so that the broker sends the will.
    ::shutdown(mosquitto_socket(mosq), SHUT_RDWR);
}

void client::on_connect(struct mosquitto* mosq, void* obj, int rc) {
    if (rc != 0) {
        tools::LogLine(std::cout) << "on_connect: " << mosquitto_connack_string(rc);
        return;
    }
    from_user_data(obj).connection_accepted(mosq);
}

void client::connection_accepted(struct mosquitto* mosq) {
    m_accepted_ = true;
    m_told_not_connected_.store(false);
    const std::vector<std::string> topics = mark_connected_and_list_topics();
    m_connections_.fetch_add(1);
    // After the flag: whoever has seen this line and then calls add_suber
    // gets its subscription at once.
    tools::LogLine(std::cout) << "on_connect: " << mosquitto_connack_string(0);
    // The broker forgot the subscriptions with the last connection.
    subscribe_table(mosq, topics);
    say_online(mosq);
}

void client::subscribe_table(struct mosquitto* mosq, const std::vector<std::string>& topics) {
    // One lock from the connection to its last subscription: the presence
    // never sees the connection without the subscriptions it awaits.
    tools::MutexLock lock(m_presence_mtx_);
    m_presence_.connection_accepted();
    for (const auto& topic : topics) {
        subscribe(mosq, topic);
    }
}

void client::subscribe(struct mosquitto* mosq, const std::string& topic) {
    int mid = 0;
    const int rc = mosquitto_subscribe(mosq, &mid, topic.c_str(), kQos);
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error subscribing: " << mosquitto_strerror(rc);
        return;
    }
    m_presence_.subscription_asked(mid);
}

std::vector<std::string> client::mark_connected_and_list_topics() {
    std::vector<std::string> topics;
    tools::MutexLock lock(m_mtx_);
    m_connected_.store(true);
    for (const auto& entry : m_sub_list_) {
        topics.push_back(entry.first);
    }
    return topics;
}

void client::say_online(struct mosquitto* mosq) {
    tools::MutexLock lock(m_run_mtx_);
    if (m_availability_.empty() || m_stop_) {  // the teardown's "offline" comes last
        return;
    }
    const int rc = mosquitto_publish(mosq, nullptr, m_availability_.c_str(),
                                     static_cast<int>(sizeof kOnline - 1), kOnline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error publishing: " << mosquitto_strerror(rc);
    }
}

void client::on_disconnect(struct mosquitto*, void* obj, int rc) {
    from_user_data(obj).connection_ended(rc);
}

void client::connection_ended(int rc) {
    const bool was_connected = m_connected_.load();
    mark_disconnected();
    // rc 0: the client's own disconnection, at the orderly end.
    if (!was_connected || rc == 0) {
        return;
    }
    if (m_giving_up_) {
        tools::LogLine(std::cout) << "mqtt disconnected: no acknowledgement for 10 s";
    } else {
        tools::LogLine(std::cout) << "mqtt disconnected: " << loss_reason(rc);
    }
}

void client::on_publish(struct mosquitto*, void* obj, int mid) {
    from_user_data(obj).publish_acknowledged(mid);
}

void client::publish_acknowledged(int mid) {
    {
        tools::MutexLock lock(m_presence_mtx_);
        m_presence_.acknowledged(mid);
    }
    tools::MutexLock lock(m_run_mtx_);
    if (mid == m_offline_mid_) {
        m_offline_acked_ = true;
        m_run_cv_.notify_all();
    }
}

void client::on_subscribe(struct mosquitto*, void* obj, int mid, int qos_count,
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
        tools::LogLine(std::cout) << "Error: All subscriptions rejected.";
    }
    from_user_data(obj).subscription_answered(mid, granted == qos_count);
}

void client::subscription_answered(int mid, bool granted) {
    tools::MutexLock lock(m_presence_mtx_);
    m_presence_.subscription_answered(mid, granted);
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

// --- Publishing and the subscriber table ---

void client::publish(const std::string& topic, const std::vector<unsigned char>& payload) {
    send(topic, payload, false);
}

void client::publish_retained(const std::string& topic, const std::vector<unsigned char>& payload) {
    send(topic, payload, true);
}

void client::send(const std::string& topic, const std::vector<unsigned char>& payload,
                  bool retained) {
    if (!m_init_.load()) {
        return;
    }
    tools::MutexLock lock(m_handle_mtx_);
    if (m_down_.load() || m_mosq_ == nullptr) {
        return;
    }
    if (!m_connected_.load()) {
        // A retained state is sent again after the next connection; a quiet
        // client says so once per outage.
        if (!retained && !(m_quiet_.load() && m_told_not_connected_.exchange(true))) {
            tools::LogLine(std::cout)
                << "Error publishing: " << mosquitto_strerror(MOSQ_ERR_NO_CONN);
        }
        return;
    }
    if (payload.size() > static_cast<std::size_t>(INT_MAX)) {
        tools::LogLine(std::cout) << "Error publishing: "
                                  << mosquitto_strerror(MOSQ_ERR_PAYLOAD_SIZE);
        return;
    }
    // Held around the publish, so that its PUBACK cannot come before its entry.
    tools::MutexLock presence_lock(m_presence_mtx_);
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.empty() ? nullptr : payload.data(), kQos, retained);
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error publishing: " << mosquitto_strerror(rc);
    } else if (!retained) {
        m_presence_.published(mid, steady_clock::now());
    }
}

void client::add_suber(const std::string& topic, subscriber_basic* suber) {
    bool subscribe_now = false;
    {
        tools::MutexLock lock(m_mtx_);
        if (m_sub_list_.count(topic) != 0) {
            tools::LogLine(std::cout)
                << "create mqtt_subcriber failed, had exist same topic: " << topic;
        } else {
            m_sub_list_.emplace(topic, suber);
            tools::LogLine(std::cout) << "create mqtt_subcriber topic: " << topic;
        }
        // Decided under the same lock as on_connect's copy of the topics, so
        // that exactly one of the two subscribes a new topic.
        subscribe_now = m_connected_.load();
    }
    if (!subscribe_now) {
        return;
    }
    tools::MutexLock lock(m_handle_mtx_);
    if (m_down_.load() || m_mosq_ == nullptr) {
        return;
    }
    tools::MutexLock presence_lock(m_presence_mtx_);
    subscribe(m_mosq_, topic);
}

void client::rm_suber(const std::string& topic) {
    tools::MutexLock lock(m_mtx_);
    const auto it = m_sub_list_.find(topic);
    if (it != m_sub_list_.end()) {
        m_sub_list_.erase(it);
        tools::LogLine(std::cout) << "destroy mqtt_subcriber topic: " << topic;
    } else {
        tools::LogLine(std::cout) << "destroy mqtt_subcriber failed, not exist same topic: "
                                  << topic;
    }
}

// --- The teardown ---

void client::shutdown() {
    if (m_down_.exchange(true)) {
        return;
    }
    struct mosquitto* mosq = nullptr;
    bool lib_initialised = false;
    bool on_network_thread = false;
    {
        // Waits out a publish or subscription under way; later ones see
        // m_down_ and call nothing.
        tools::MutexLock lock(m_handle_mtx_);
        mosq = m_mosq_;
        lib_initialised = m_lib_initialised_;
        on_network_thread = this->on_network_thread();
    }
    // The network thread cannot wait for itself.
    const bool may_wait = !on_network_thread;
    bool thread_ended = true;
    if (mosq != nullptr) {
        stop_and_say_offline(mosq, may_wait);
        thread_ended = disconnect_and_wait(mosq, may_wait);
    }
    join_or_detach_network_thread(thread_ended);
    if (thread_ended) {
        release_library(mosq, lib_initialised);
    }
    if (on_network_thread) {
        // In a handler: this thread holds m_mtx_ in on_message, so the table
        // is left alone.
        m_connected_.store(false);
        m_init_.store(false);
        return;
    }
    empty_table();
}

bool client::on_network_thread() {
    return m_thread_.get_id() == std::this_thread::get_id();
}

void client::stop_and_say_offline(struct mosquitto* mosq, bool may_wait) {
    tools::WaitableLock lock(m_run_mtx_);
    m_stop_ = true;
    m_run_cv_.notify_all();  // ends a wait between two attempts
    if (!m_connected_.load() || m_availability_.empty()) {
        return;
    }
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, m_availability_.c_str(),
                                     static_cast<int>(sizeof kOffline - 1), kOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS || !may_wait) {
        return;
    }
    m_offline_mid_ = mid;
    m_offline_acked_ = false;
    m_run_cv_.wait_for(lock.native(), kOfflineAckWait,
                       [&]() REQUIRES(m_run_mtx_) { return m_offline_acked_ || !m_running_; });
}

bool client::disconnect_and_wait(struct mosquitto* mosq, bool may_wait) {
    mosquitto_disconnect(mosq);  // queued after "offline"; wakes the loop
    tools::WaitableLock lock(m_run_mtx_);
    if (may_wait) {
        m_run_cv_.wait_for(lock.native(), kThreadEndWait,
                           [&]() REQUIRES(m_run_mtx_) { return !m_running_; });
    }
    return !m_running_;
}

void client::join_or_detach_network_thread(bool ended) {
    std::thread thread;
    {
        tools::MutexLock lock(m_handle_mtx_);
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
        tools::MutexLock lock(m_handle_mtx_);
        m_mosq_ = nullptr;
        mosquitto_destroy(mosq);
    }
    if (lib_initialised) {
        mosquitto_lib_cleanup();
    }
}

void client::empty_table() {
    tools::MutexLock lock(m_mtx_);
    m_sub_list_.clear();
    m_connected_.store(false);
    m_init_.store(false);
}

}  // namespace mqtt_dataio
