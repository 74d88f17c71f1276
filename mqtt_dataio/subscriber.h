// Topic subscribers: an object bound to one topic
// that hands every Payload arriving on it to a handler given at construction.
//
// The subscriber enters itself in the client's table (client::add_suber) in
// its constructor and takes itself out (client::rm_suber) in its destructor;
// the table holds a plain pointer to it, so it is never copied or moved. Make
// it with std::make_shared and hold it by std::shared_ptr.
//
// The handler runs on the MQTT network thread with the client's table lock
// held, possibly before the constructor has returned to its maker. It must
// neither create nor destroy a subscriber; and a subscriber must not be
// destroyed on the network thread.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "mqtt_dataio/client.h"

namespace mqtt_dataio {

// What the client knows of an arriving message besides its payload.
struct message_flags {
    // The broker's retain flag: a retained message sent for a new
    // subscription (one published while the subscription stands comes
    // without it).
    bool retained = false;
    // The length of the message's payload. When it exceeds the subscriber's
    // largest_payload(), the payload is not copied: the handler gets an empty
    // one.
    std::size_t length = 0;
};

// Picks the subscriber's constructor whose handler is also told the flags.
struct with_flags_t {};
constexpr with_flags_t with_flags{};

// What the client's table points to.
class subscriber_basic {
  public:
    virtual ~subscriber_basic();
    // Called by the client on the network thread; the base does nothing.
    virtual void on_message_arrival(const std::vector<unsigned char>& payload);
    // What the client calls for each message; the base hands the payload to
    // the one above.
    virtual void on_flagged_message_arrival(const std::vector<unsigned char>& payload,
                                            const message_flags& flags);
    // The longest payload that the client copies for this subscriber; the
    // base takes any.
    virtual std::size_t largest_payload() const;
};

template <class T>
class subscriber : public subscriber_basic {
    static_assert(std::is_same<T, Payload>::value,
                  "mqtt_dataio::subscriber is used with T = Payload only");

  public:
    // Keeps the topic and the handler (which may be empty), then registers
    // with the client, which prints the line and subscribes.
    subscriber(const std::string& topic, std::function<void(const T&)> callback)
        : m_topic_(topic), m_callback_(std::move(callback)) {
        client::ins().add_suber(m_topic_, this);
    }

    // The same, with a handler that is also told the message's flags, and
    // the longest payload that it is handed.
    subscriber(const std::string& topic, with_flags_t,
               std::function<void(const T&, const message_flags&)> flagged_callback,
               std::size_t largest = std::numeric_limits<std::size_t>::max())
        : m_topic_(topic),
          m_flagged_callback_(std::move(flagged_callback)),
          m_largest_payload_(largest) {
        client::ins().add_suber(m_topic_, this);
    }

    // Removes the table's entry of the topic; once that has returned no call
    // into this object runs or can begin.
    ~subscriber() override { client::ins().rm_suber(m_topic_); }

    subscriber(const subscriber&) = delete;
    subscriber& operator=(const subscriber&) = delete;

    void on_message_arrival(const std::vector<unsigned char>& payload) override {
        on_flagged_message_arrival(payload, message_flags{});
    }

    void on_flagged_message_arrival(const std::vector<unsigned char>& payload,
                                    const message_flags& flags) override {
        if (m_flagged_callback_) {
            m_flagged_callback_(payload, flags);
        } else if (m_callback_) {
            m_callback_(payload);
        }
    }

    std::size_t largest_payload() const override { return m_largest_payload_; }

  private:
    std::string m_topic_;
    std::function<void(const T&)> m_callback_;
    std::function<void(const T&, const message_flags&)> m_flagged_callback_;
    std::size_t m_largest_payload_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace mqtt_dataio
