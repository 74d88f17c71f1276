/*
 * Checks the configured topics in two passes. The first walks the settings as they were written
 * and throws at the first one that is empty though required or holds a forbidden character. The
 * second expands them into the full topics, one per gate for the status prefix, and compares each
 * pair. Both passes only read the configuration and report through std::invalid_argument, with the
 * key at the front of the text.
 */
#include "app/topic_checks.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace app {

namespace {

struct NamedTopic {
    std::string key;
    std::string topic;
};

void check_text(const std::string& key, const std::string& topic) {
    // + and # are MQTT's wildcards: legal in a subscription filter, not in a topic to publish on.
    if (topic.find_first_of("+#") != std::string::npos) {
        throw std::invalid_argument(key + " must not contain + or #");
    }
    if (topic.find('\0') != std::string::npos) {
        throw std::invalid_argument(key + " must not contain a NUL byte");
    }
}

// Every topic that the service subscribes to or publishes on, with the key
// that names it.
std::vector<NamedTopic> service_topics(const ServiceConfig& loaded) {
    std::vector<NamedTopic> topics = {
        {"control_topic", loaded.controller.control_topic},
        {"report_topic", loaded.controller.report_topic},
    };
    if (!loaded.availability_topic.empty()) {
        topics.push_back({"availability_topic", loaded.availability_topic});
    }
    if (!loaded.controller.health_topic.empty()) {
        topics.push_back({"health_topic", loaded.controller.health_topic});
    }
    if (!loaded.controller.gate_status_topic.empty()) {
        // The bare prefix is not listed. With the prefix "s" and a gate 3, the entry is "s/3": a
        // report_topic of "s/3" clashes, one of "s" does not.
        for (const auto& gate : loaded.barrier_map) {
            const std::string address = std::to_string(gate.first);
            topics.push_back({"gate_status_topic/" + address,
                              loaded.controller.gate_status_topic + "/" + address});
        }
    }
    return topics;
}

}  // namespace

void check_topics(const ServiceConfig& loaded) {
    const struct {
        const char* key;
        const std::string& topic;
        bool required;
    } settings[] = {
        {"control_topic", loaded.controller.control_topic, true},
        {"report_topic", loaded.controller.report_topic, true},
        {"availability_topic", loaded.availability_topic, false},
        {"gate_status_topic", loaded.controller.gate_status_topic, false},
        {"health_topic", loaded.controller.health_topic, false},
    };
    for (const auto& setting : settings) {
        if (setting.topic.empty()) {
            if (setting.required) {
                throw std::invalid_argument(std::string(setting.key) + " must not be empty");
            }
            continue;
        }
        check_text(setting.key, setting.topic);
    }
    const std::vector<NamedTopic> topics = service_topics(loaded);
    for (std::size_t i = 0; i < topics.size(); ++i) {
        // Starting at i + 1 keeps a topic from meeting itself and names the earlier entry first.
        for (std::size_t j = i + 1; j < topics.size(); ++j) {
            if (topics[i].topic == topics[j].topic) {
                throw std::invalid_argument(topics[i].key + " and " + topics[j].key +
                                            " name the same topic");
            }
        }
    }
}

}  // namespace app
