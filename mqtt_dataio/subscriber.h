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

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "mqtt_dataio/client.h"

namespace mqtt_dataio {

// What the client's table points to.
class subscriber_basic {
  public:
    virtual ~subscriber_basic();
    // Called by the client on the network thread; the base does nothing.
    virtual void on_message_arrival(const std::vector<unsigned char>& payload);
};

template <class T>
class subscriber : public subscriber_basic {
    static_assert(std::is_same<T, Payload>::value,
                  "mqtt_dataio::subscriber is used with T = Payload only");

  public:
    // Keeps the topic and the handler (which may be empty), then registers
    // with the client, which prints the line and subscribes.
    subscriber(const std::string& topic, std::function<void(const T&)> callback)
        : __m_topic(topic), __m_callback(std::move(callback)) {
        client::ins().add_suber(__m_topic, this);
    }

    // Removes the table's entry of the topic; once that has returned no call
    // into this object runs or can begin.
    ~subscriber() override { client::ins().rm_suber(__m_topic); }

    subscriber(const subscriber&) = delete;
    subscriber& operator=(const subscriber&) = delete;

    void on_message_arrival(const std::vector<unsigned char>& payload) override {
        if (__m_callback) {
            __m_callback(payload);
        }
    }

  private:
    std::string __m_topic;
    std::function<void(const T&)> __m_callback;
};

}  // namespace mqtt_dataio
