#include "mqtt_dataio/client.h"

#include <dlfcn.h>
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "mqtt_dataio/subscriber.h"
#include "tools/log_line.h"
#include "tools/signal_stack.h"

// Locks, in the only order in which they are ever nested:
//   the library's callback lock (held by libmosquitto around every callback)
//   -> __m_mtx (the table; held by on_message around the handlers)
//   -> handle_mtx (caller side: __m_mosq, __m_thread, the settings; taken by
//      publish and add_suber, so also from a handler)
//   -> the library's internal locks.
// runtime_state::m (stop flag, thread end, "offline" acknowledgement) is taken
// on its own or with the library's callback lock held, never together with
// __m_mtx or handle_mtx; the library is called under it ("online", "offline").
// The client's own code calls no library function with __m_mtx held; only a
// handler's publish does, in the order above.

namespace mqtt_dataio {

std::atomic<bool> client::__m_init{false};
struct mosquitto* client::__m_mosq = nullptr;
std::shared_ptr<std::thread> client::__m_thread;
std::mutex client::__m_mtx;
std::map<std::string, subscriber_basic*> client::__m_sub_list;
std::atomic<bool> client::__m_connected{false};
std::atomic<bool> client::__m_down{false};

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

std::mutex handle_mtx;

struct runtime_state {
    // Caller side, under handle_mtx.
    tls_settings tls;
    std::string availability_wanted;
    bool lib_initialised = false;

    // Shared with the network thread, under m.
    std::mutex m;
    std::condition_variable cv;
    bool running = false;  // a network thread's body is running
    bool stop = false;     // it is to end; no more "online"
    int offline_mid = -1;
    bool offline_acked = false;

    // Written by init before the network thread starts; read by it after.
    std::string availability;
};

// Never destroyed: a network thread that outlived the teardown's wait must not
// find it gone while the process's exit destroys the static objects.
runtime_state& rt() {
    static runtime_state* state = new runtime_state;
    return *state;
}

thread_local bool tl_network_thread = false;  // this is the network thread
thread_local bool tl_in_dispatch = false;     // on_message holds __m_mtx here
thread_local bool tl_accepted = false;        // a CONNACK 0 since the last failure

struct dispatch_mark {
    dispatch_mark() { tl_in_dispatch = true; }
    ~dispatch_mark() { tl_in_dispatch = false; }
    dispatch_mark(const dispatch_mark&) = delete;
    dispatch_mark& operator=(const dispatch_mark&) = delete;
};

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

// libmosquitto starts OpenSSL only at the first TLS connection attempt (in
// init, or later on the network thread when the broker was not up), and
// OpenSSL then registers its own exit cleanup, after the client's destructor:
// at exit OpenSSL would be torn down first, under the network thread's feet
// and before the teardown's "offline". So init starts OpenSSL itself (the
// libcrypto that libmosquitto loaded, found at run time: no build dependency)
// and then registers the teardown once more, to run before that cleanup.
void start_openssl_now() {
    using init_crypto = int (*)(std::uint64_t, const void*);
    void* symbol = ::dlsym(RTLD_DEFAULT, "OPENSSL_init_crypto");
    if (symbol != nullptr) {
        // The options libmosquitto itself starts OpenSSL with (ADD_ALL_CIPHERS,
        // ADD_ALL_DIGESTS, LOAD_CONFIG); with none the call would do nothing.
        const std::uint64_t options = 0x04 | 0x08 | 0x40;
        reinterpret_cast<init_crypto>(symbol)(options, nullptr);
    }
}

void teardown_at_exit() {
    client::ins().shutdown();
}

}  // namespace

client& client::ins() {
    static client ins;
    return ins;
}

client::~client() {
    shutdown();
}

bool client::connected() const {
    return __m_connected.load();
}

void client::set_tls(const tls_settings& tls) {
    std::lock_guard<std::mutex> lock(handle_mtx);
    if (__m_init.load() || __m_down.load()) {
        return;
    }
    rt().tls = tls;
}

void client::set_availability_topic(const std::string& topic) {
    std::lock_guard<std::mutex> lock(handle_mtx);
    if (__m_init.load() || __m_down.load()) {
        return;
    }
    rt().availability_wanted = topic;
}

void client::set_connected(bool connected) {
    std::lock_guard<std::mutex> lock(__m_mtx);
    __m_connected.store(connected);
}

void client::init(const std::string& host, const unsigned short& port, const std::string& user,
                  const std::string& pwd) {
    if (__m_init.load() || __m_down.load()) {
        return;
    }
    runtime_state& r = rt();
    tls_settings tls;
    std::string availability;
    {
        std::lock_guard<std::mutex> lock(handle_mtx);
        tls = r.tls;
        availability = r.availability_wanted;
        r.lib_initialised = true;
    }
    mosquitto_lib_init();
    struct mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
    if (mosq == nullptr) {
        tools::LogLine(std::cout) << "Error: Out of memory.";
        return;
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
    if (!set_up_tls(mosq, tls)) {
        mosquitto_destroy(mosq);  // never stored: nothing can reach it again
        return;
    }
    if (!tls.ca_file.empty()) {
        start_openssl_now();
    }
    static bool teardown_registered = false;
    if (!teardown_registered) {
        teardown_registered = true;
        std::atexit(&teardown_at_exit);  // after OpenSSL's: runs before its cleanup
    }
    if (!availability.empty()) {
        const int rc =
            mosquitto_will_set(mosq, availability.c_str(), static_cast<int>(sizeof kOffline - 1),
                               kOffline, kQos, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            tools::LogLine(std::cout) << "Error: " << mosquitto_strerror(rc);
            availability.clear();
        }
    }

    const int rc = mosquitto_connect(mosq, host.c_str(), port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Kept: the network thread retries on this handle.
        tools::LogLine(std::cout) << "Error: " << mosquitto_strerror(rc);
    }

    {
        std::lock_guard<std::mutex> lock(r.m);
        r.availability = availability;
        r.running = true;
        r.stop = false;
    }
    {
        std::lock_guard<std::mutex> lock(handle_mtx);
        __m_mosq = mosq;
        // Kept joinable: the teardown joins it once its body
        // has returned, or detaches it when it does not end in time.
        __m_thread = std::make_shared<std::thread>(&client::network_loop, mosq);
    }
    {
        std::lock_guard<std::mutex> lock(__m_mtx);
        __m_init.store(true);
    }
    tools::LogLine(std::cout) << "mqtt client init done, connecting to " << host << ":" << std::dec
                              << port;
}

// The network thread's body, in place of mosquitto_loop_forever (which stops
// for good after a refused TLS handshake):
// passes of mosquitto_loop (at most 100 ms each); after any failure (lost,
// refused, never made, TLS handshake failed) a wait of 1 s, 2 s, 4 s ... up to
// 30 s (back to 1 s after an accepted connection), which a stop request ends,
// then mosquitto_reconnect on the same handle. After a stop request it runs
// the loop only until the queued "offline" and DISCONNECT have gone out (1 s
// at most).
void client::network_loop(struct mosquitto* mosq) {
    tools::use_alternate_signal_stack();
    tl_network_thread = true;
    runtime_state& r = rt();
    unsigned delay = kReconnectDelayMin;
    bool stopping = false;
    steady_clock::time_point stop_seen;
    for (;;) {
        if (!stopping) {
            std::lock_guard<std::mutex> lock(r.m);
            if (r.stop) {
                stopping = true;
                stop_seen = steady_clock::now();
            }
        }
        // Stopping: run the loop only until the DISCONNECT has gone out.
        if (stopping &&
            (mosquitto_socket(mosq) == -1 || steady_clock::now() - stop_seen > kStopGrace)) {
            break;
        }
        if (mosquitto_loop(mosq, kLoopTimeoutMs, 1) == MOSQ_ERR_SUCCESS) {
            continue;
        }
        // Not connected: lost, refused, never made, or the TLS handshake failed.
        set_connected(false);
        if (tl_accepted) {
            tl_accepted = false;
            delay = kReconnectDelayMin;
        }
        {
            std::unique_lock<std::mutex> lock(r.m);
            if (r.cv.wait_for(lock, seconds(delay), [&] { return r.stop; })) {
                break;
            }
        }
        delay = std::min(delay * 2, kReconnectDelayMax);
        // A failure shows in the next pass of the loop, as an error.
        mosquitto_reconnect(mosq);
        {
            std::lock_guard<std::mutex> lock(r.m);
            if (r.stop) {
                break;
            }
        }
    }
    set_connected(false);
    std::lock_guard<std::mutex> lock(r.m);
    r.running = false;
    r.cv.notify_all();  // under the lock: the teardown cannot return before this
}

void client::publish(const std::string& topic, const std::vector<unsigned char>& payload) {
    if (!__m_init.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(handle_mtx);
    if (__m_down.load() || __m_mosq == nullptr) {
        return;
    }
    if (!__m_connected.load()) {
        tools::LogLine(std::cout) << "Error publishing: " << mosquitto_strerror(MOSQ_ERR_NO_CONN);
        return;
    }
    if (payload.size() > static_cast<std::size_t>(INT_MAX)) {
        tools::LogLine(std::cout) << "Error publishing: "
                                  << mosquitto_strerror(MOSQ_ERR_PAYLOAD_SIZE);
        return;
    }
    const int rc =
        mosquitto_publish(__m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.empty() ? nullptr : payload.data(), kQos, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error publishing: " << mosquitto_strerror(rc);
    }
}

void client::add_suber(const std::string& topic, subscriber_basic* suber) {
    bool subscribe_now = false;
    {
        std::lock_guard<std::mutex> lock(__m_mtx);
        if (__m_sub_list.count(topic) != 0) {
            tools::LogLine(std::cout)
                << "create mqtt_subcriber failed, had exist same topic: " << topic;
        } else {
            __m_sub_list.emplace(topic, suber);
            tools::LogLine(std::cout) << "create mqtt_subcriber topic: " << topic;
        }
        // Decided under the same lock as on_connect's copy of the topics, so
        // that exactly one of the two subscribes a new topic.
        subscribe_now = __m_connected.load();
    }
    if (!subscribe_now) {
        return;
    }
    std::lock_guard<std::mutex> lock(handle_mtx);
    if (__m_down.load() || __m_mosq == nullptr) {
        return;
    }
    const int rc = mosquitto_subscribe(__m_mosq, nullptr, topic.c_str(), kQos);
    if (rc != MOSQ_ERR_SUCCESS) {
        tools::LogLine(std::cout) << "Error subscribing: " << mosquitto_strerror(rc);
    }
}

void client::rm_suber(const std::string& topic) {
    std::lock_guard<std::mutex> lock(__m_mtx);
    const auto it = __m_sub_list.find(topic);
    if (it != __m_sub_list.end()) {
        __m_sub_list.erase(it);
        tools::LogLine(std::cout) << "destroy mqtt_subcriber topic: " << topic;
    } else {
        tools::LogLine(std::cout) << "destroy mqtt_subcriber failed, not exist same topic: "
                                  << topic;
    }
}

void client::on_connect(struct mosquitto* mosq, void*, int rc) {
    if (rc != 0) {
        tools::LogLine(std::cout) << "on_connect: " << mosquitto_connack_string(rc);
        return;
    }
    tl_accepted = true;
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(__m_mtx);
        __m_connected.store(true);
        for (const auto& entry : __m_sub_list) {
            topics.push_back(entry.first);
        }
    }
    // After the flag: whoever has seen this line and then calls add_suber
    // gets its subscription at once.
    tools::LogLine(std::cout) << "on_connect: " << mosquitto_connack_string(rc);
    // The broker forgot the subscriptions with the last connection.
    for (const auto& topic : topics) {
        const int src = mosquitto_subscribe(mosq, nullptr, topic.c_str(), kQos);
        if (src != MOSQ_ERR_SUCCESS) {
            tools::LogLine(std::cout) << "Error subscribing: " << mosquitto_strerror(src);
        }
    }
    runtime_state& r = rt();
    if (!r.availability.empty()) {
        std::lock_guard<std::mutex> lock(r.m);
        if (!r.stop) {  // the teardown's "offline" comes last
            const int prc =
                mosquitto_publish(mosq, nullptr, r.availability.c_str(),
                                  static_cast<int>(sizeof kOnline - 1), kOnline, kQos, true);
            if (prc != MOSQ_ERR_SUCCESS) {
                tools::LogLine(std::cout) << "Error publishing: " << mosquitto_strerror(prc);
            }
        }
    }
}

void client::on_disconnect(struct mosquitto*, void*, int) {
    set_connected(false);
}

void client::on_publish(struct mosquitto*, void*, int mid) {
    runtime_state& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    if (mid == r.offline_mid) {
        r.offline_acked = true;
        r.cv.notify_all();
    }
}

void client::on_subscribe(struct mosquitto*, void*, int, int qos_count, const int* granted_qos) {
    bool any_granted = false;
    for (int i = 0; i < qos_count; ++i) {
        tools::LogLine(std::cout) << "on_subscribe: " << std::dec << i
                                  << " :granted qos = " << granted_qos[i];
        if (granted_qos[i] <= 2) {
            any_granted = true;
        }
    }
    if (!any_granted) {
        tools::LogLine(std::cout) << "Error: All subscriptions rejected.";
    }
}

void client::on_message(struct mosquitto*, void*, const struct mosquitto_message* message) {
    const std::string topic(message->topic);
    std::lock_guard<std::mutex> lock(__m_mtx);
    dispatch_mark mark;
    for (const auto& entry : __m_sub_list) {
        if (entry.first != topic) {
            continue;
        }
        const std::size_t length =
            message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0;
        // A payload too long for the subscriber is not copied at all.
        const std::size_t copied = length <= entry.second->largest_payload() ? length : 0;
        Payload payload(copied);
        if (copied != 0) {
            std::memcpy(payload.data(), message->payload, copied);
        }
        entry.second->on_flagged_message_arrival(payload, message_flags{message->retain, length});
    }
}

void client::shutdown() {
    if (__m_down.exchange(true)) {
        return;
    }
    runtime_state& r = rt();
    struct mosquitto* mosq = nullptr;
    bool lib_initialised = false;
    {
        // Waits out a publish or subscription under way; later ones see
        // __m_down and call nothing.
        std::lock_guard<std::mutex> lock(handle_mtx);
        mosq = __m_mosq;
        lib_initialised = r.lib_initialised;
    }
    const bool on_network_thread = tl_network_thread;
    bool thread_ended = true;
    if (mosq != nullptr) {
        std::unique_lock<std::mutex> lock(r.m);
        r.stop = true;
        r.cv.notify_all();  // ends a wait between two attempts
        if (__m_connected.load() && !r.availability.empty()) {
            int mid = 0;
            const int rc =
                mosquitto_publish(mosq, &mid, r.availability.c_str(),
                                  static_cast<int>(sizeof kOffline - 1), kOffline, kQos, true);
            if (rc == MOSQ_ERR_SUCCESS && !on_network_thread) {
                r.offline_mid = mid;
                r.offline_acked = false;
                r.cv.wait_for(lock, kOfflineAckWait, [&] { return r.offline_acked || !r.running; });
            }
        }
        lock.unlock();
        mosquitto_disconnect(mosq);  // queued after "offline"; wakes the loop
        lock.lock();
        if (!on_network_thread) {
            r.cv.wait_for(lock, kThreadEndWait, [&] { return !r.running; });
        }
        thread_ended = !r.running;
    }
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(handle_mtx);
        thread.swap(__m_thread);
    }
    if (thread != nullptr && thread->joinable()) {
        if (thread_ended) {
            // Its body has returned: the join only waits for the thread's own
            // end (OpenSSL's per-thread clean-up included), at once.
            thread->join();
        } else {
            thread->detach();  // it did not end in time: leave it be
        }
    }
    if (thread_ended) {
        if (mosq != nullptr) {
            std::lock_guard<std::mutex> lock(handle_mtx);
            __m_mosq = nullptr;
            mosquitto_destroy(mosq);
        }
        if (lib_initialised) {
            mosquitto_lib_cleanup();
        }
    }
    if (tl_in_dispatch) {
        // This thread holds __m_mtx in on_message: leave the table alone.
        __m_connected.store(false);
        __m_init.store(false);
        return;
    }
    std::lock_guard<std::mutex> lock(__m_mtx);
    __m_sub_list.clear();
    __m_connected.store(false);
    __m_init.store(false);
}

}  // namespace mqtt_dataio
