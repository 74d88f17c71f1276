#include "simulation/sim_broker.h"

#include <algorithm>


namespace simulation {

namespace {
constexpr Duration kJustAfter = Duration(1);
}  // namespace

SimBroker::SimBroker(Timeline& timeline, Checker& checker, Random& jitter, const Settings& settings)
    : timeline_(timeline), checker_(checker), jitter_(jitter), settings_(settings) {}

// --- The client ---

void SimBroker::start(const std::string&, const std::string&, ControlHandler handler,
                      std::size_t largest) {
    running_ = true;
    handler_ = std::move(handler);
    largest_ = largest;
    connections_ = 0;  // the client's, of this process
    link_ = Link::kWaiting;
    granted_ = false;
    accepted_ = false;
    delay_ = kFirstReconnectDelay;
    unacknowledged_.clear();
    const std::uint64_t token = ++retry_token_;
    timeline_.after(Duration::zero(), [this, token] { attempt(token); });
}

void SimBroker::stop() {
    if (link_ != Link::kWaiting && session_ == connection_) {
        drop_session();
    }
    running_ = false;
    handler_ = nullptr;
    ++retry_token_;
    ++connection_;
    link_ = Link::kWaiting;
    checker_.broker_link(timeline_.now(), false);
    granted_ = false;
    unacknowledged_.clear();
}

void SimBroker::attempt(std::uint64_t token) {
    if (!running_ || token != retry_token_ || link_ != Link::kWaiting) {
        return;
    }
    const std::uint64_t connection = ++connection_;
    link_ = Link::kConnecting;
    const auto given_up = [this, connection] {
        if (connection_ == connection && link_ == Link::kConnecting) {
            lose(true);
        }
    };
    if (lost_ > 0) {
        timeline_.after(2 * settings_.broker_latency, given_up);  // refused
        return;
    }
    to_broker([this, connection] {
        session_ = connection;
        subscribed_ = false;
        to_client(connection, [this] { connection_accepted(); });
    });
    timeline_.after(kConnectGivenUp, given_up);
}

void SimBroker::connection_accepted() {
    link_ = Link::kUp;
    ++connections_;
    checker_.broker_link(timeline_.now(), true);
    accepted_ = true;
    granted_ = false;
    unacknowledged_.clear();
    const std::uint64_t connection = connection_;
    to_broker([this, connection] { take_subscription(connection, true); });
}

void SimBroker::subscribe_again() {
    if (link_ != Link::kUp) {
        return;  // the next connection subscribes anyway
    }
    const std::uint64_t connection = connection_;
    to_broker([this, connection] { take_subscription(connection, false); });
}

void SimBroker::take_subscription(std::uint64_t connection, bool first) {
    if (session_ != connection) {
        return;
    }
    if (refusing_subscription_ > 0) {
        to_client(connection, [this] { subscription_answered(false); });
        return;
    }
    subscribed_ = true;
    if (first) {
        to_client(connection, [this] { subscription_answered(true); });
    }
    if (retained_order_) {
        const Published order = *retained_order_;
        to_client(connection, [this, order] { deliver(order, true); });
    }
}

void SimBroker::subscription_answered(bool granted) {
    if (!granted) {
        lose(true);
        return;
    }
    granted_ = true;
}

void SimBroker::deliver(const Published& order, bool retained) {
    if (!handler_) {
        return;
    }
    const Payload& payload = order.payload;
    const tools::Bytes bytes = payload.bytes();
    gate::ControlMessage message;
    message.retained = retained;
    message.length = bytes.size();
    if (bytes.size() <= largest_) {
        message.payload = bytes;
    }
    checker_.delivering(timeline_.now(), payload, retained, order.publication);
    handler_(message);
    checker_.delivered(timeline_.now());
}

void SimBroker::acknowledged(std::uint64_t id) {
    unacknowledged_.erase(id);
}

void SimBroker::lose(bool failed) {
    if (session_ == connection_) {
        drop_session();
    }
    ++connection_;
    link_ = Link::kWaiting;
    checker_.broker_link(timeline_.now(), false);
    granted_ = false;
    unacknowledged_.clear();
    if (accepted_ && !failed) {
        delay_ = kFirstReconnectDelay;
    }
    accepted_ = false;
    retry_later();
}

void SimBroker::retry_later() {
    const Duration wait = jitter_.between(delay_ / 2, delay_);
    delay_ = std::min(delay_ * 2, Duration(kLongestReconnectDelay));
    const std::uint64_t token = ++retry_token_;
    timeline_.after(wait, [this, token] { attempt(token); });
}

bool SimBroker::present(Time now) {
    const bool present =
        link_ == Link::kUp && granted_ &&
        (unacknowledged_.empty() || now - unacknowledged_.begin()->second <= kAcknowledgementLate);
    checker_.presence(now, present);
    return present;
}

void SimBroker::publish_report(const tools::Bytes& payload) {
    if (dead_) {
        return;
    }
    checker_.report(timeline_.now(), std::string(payload.begin(), payload.end()));
    if (link_ != Link::kUp) {
        return;
    }
    const std::uint64_t id = ++next_report_;
    const std::uint64_t connection = connection_;
    unacknowledged_[id] = timeline_.now();
    to_broker([this, connection, id] { to_client(connection, [this, id] { acknowledged(id); }); });
    // The controller looks at the presence again when the acknowledgement is late.
    timeline_.after(kAcknowledgementLate + kJustAfter, [] {});
    timeline_.after(kAcknowledgementGivenUp + kJustAfter, [this, connection, id] {
        if (connection_ == connection && link_ == Link::kUp && unacknowledged_.count(id) != 0) {
            lose(false);
        }
    });
}

// What the client has sent reaches the broker even when the client goes
// away right after (an orderly end clears the gate-status messages so).
void SimBroker::publish_retained(const std::string& topic, const tools::Bytes& payload) {
    if (dead_ || link_ != Link::kUp) {
        return;
    }
    checker_.retained_published(timeline_.now(), topic, payload);
    const std::uint64_t connection = connection_;
    to_broker([this, connection, topic, payload] {
        if (refusing_publish_ > 0 && topic.rfind(kGateStatusTopic, 0) == 0) {
            if (session_ == connection) {
                drop_session();
                to_client(connection, [this] { lose(false); });
            }
            return;
        }
        if (payload.empty()) {
            gate_states_.erase(topic);
        } else {
            gate_states_[topic] = payload;
        }
    });
}

// --- The broker ---

void SimBroker::to_broker(std::function<void()> packet) {
    timeline_.after(settings_.broker_latency, [this, packet] { at_broker(packet); });
}

void SimBroker::at_broker(const std::function<void()>& packet) {
    if (lost_ > 0) {
        return;
    }
    if (black_holes_ > 0) {
        held_back_.push_back(packet);
        return;
    }
    packet();
}

void SimBroker::to_client(std::uint64_t connection, std::function<void()> packet) {
    timeline_.after(settings_.broker_latency, [this, connection, packet] {
        if (running_ && connection_ == connection && link_ != Link::kWaiting) {
            packet();
        }
    });
}

void SimBroker::drop_session() {
    session_ = 0;
    subscribed_ = false;
}

void SimBroker::operator_publishes(const Payload& payload, bool retained) {
    const Published order{payload, ++publications_};
    at_broker([this, order, retained] {
        if (retained) {
            if (order.payload.kind == Payload::Kind::kEmpty) {
                retained_order_.reset();
            } else {
                retained_order_ = order;
            }
            tell_retained();
        }
        if (session_ != 0 && subscribed_) {
            to_client(session_, [this, order] { deliver(order, false); });
        }
    });
}

void SimBroker::tell_retained() {
    if (retained_order_) {
        checker_.broker_retains(
            std::make_pair(retained_order_->payload, retained_order_->publication));
    } else {
        checker_.broker_retains(std::nullopt);
    }
}

void SimBroker::begin(BrokerFaultKind kind) {
    const auto drop_connection = [this] {
        at_broker([this] {
            if (session_ != 0) {
                const std::uint64_t connection = session_;
                drop_session();
                to_client(connection, [this] { lose(false); });
            }
        });
    };
    switch (kind) {
        case BrokerFaultKind::kLost:
            if (lost_++ == 0) {
                held_back_.clear();
                if (!settings_.broker_keeps_retained) {
                    retained_order_.reset();
                    tell_retained();
                    gate_states_.clear();
                }
                drop_session();
                if (running_ && link_ != Link::kWaiting) {
                    lose(link_ == Link::kConnecting);
                }
            }
            break;
        case BrokerFaultKind::kBlackHole:
            ++black_holes_;
            break;
        case BrokerFaultKind::kRefusesSubscription:
            ++refusing_subscription_;
            drop_connection();
            break;
        case BrokerFaultKind::kRefusesPublish:
            ++refusing_publish_;
            drop_connection();
            break;
        case BrokerFaultKind::kKick:
            drop_connection();
            break;
    }
}

void SimBroker::end(BrokerFaultKind kind) {
    switch (kind) {
        case BrokerFaultKind::kLost:
            --lost_;
            break;
        case BrokerFaultKind::kBlackHole:
            if (--black_holes_ == 0) {
                std::vector<std::function<void()>> packets;
                packets.swap(held_back_);
                for (const auto& packet : packets) {
                    at_broker(packet);
                }
            }
            break;
        case BrokerFaultKind::kRefusesSubscription:
            --refusing_subscription_;
            break;
        case BrokerFaultKind::kRefusesPublish:
            --refusing_publish_;
            break;
        case BrokerFaultKind::kKick:
            break;
    }
}

}  // namespace simulation
