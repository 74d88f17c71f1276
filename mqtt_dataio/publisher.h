// Topic publishers: an object bound to one topic
// that sends Payloads to it through the process-wide client. Make it with
// std::make_shared and hold it by std::shared_ptr.
#pragma once

#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "mqtt_dataio/client.h"
#include "tools/log_line.h"

namespace mqtt_dataio {

class publisher_basic {
  public:
    virtual ~publisher_basic();
};

template <class T>
class publisher : public publisher_basic {
    static_assert(std::is_same<T, Payload>::value,
                  "mqtt_dataio::publisher is used with T = Payload only");

  public:
    // Keeps the topic and prints "create publisher topic: "; does not touch
    // the client.
    explicit publisher(const std::string& topic) : m_topic_(topic) {
        tools::LogLine(std::cout) << "create publisher topic: " << m_topic_;
    }

    ~publisher() override { tools::LogLine(std::cout) << "destroy publisher topic: " << m_topic_; }

    publisher(const publisher&) = delete;
    publisher& operator=(const publisher&) = delete;

    // Hands the Payload to client::publish (QoS 1, not retained; the checks and
    // the error lines are the client's).
    void publish(const T& payload) { client::ins().publish(m_topic_, payload); }

  private:
    std::string m_topic_;
};

}  // namespace mqtt_dataio
