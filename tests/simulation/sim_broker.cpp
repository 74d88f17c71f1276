/*
 * Plays an MQTT broker and the network in front of it, on the simulated timeline. A client's
 * packet waits out the latency in to_broker, passes at_broker, which holds it during a black hole,
 * and ends in one of the take_ methods; answers return through to_client to the ClientEnd. Each
 * link has a client end and a broker end that close separately, and it is forgotten once both are
 * closed. Faults are counters that begin raises and end lowers, so faults of the same kind may
 * overlap. The checker hears of each step on the link as it happens.
 */
#include "simulation/sim_broker.h"

#include <utility>

namespace simulation {

using Kind = LinkEvent::Kind;

// Keeps references to all three, and the callbacks left on the timeline hold `this`, so the broker
// must outlive whatever the timeline still has to run.
SimBroker::SimBroker(Timeline& timeline, Checker& checker, const Settings& settings)
    : timeline_(timeline), checker_(checker), settings_(settings) {}

void SimBroker::tell(LinkEvent::Kind kind, int mid, bool yes) {
    // Stamped with the current time, so this must be called when the step happens and not when it
    // is scheduled.
    checker_.link_event(timeline_.now(), LinkEvent{kind, mid, yes});
}

// --- The client's side ---

SimBroker::LinkId SimBroker::connect(ClientEnd& end) {
    // Each connection gets a new id, so a packet still under way for an old link cannot reach a
    // newer one. An up_link_ of 0 means that no link is up.
    const LinkId link = ++last_link_;
    links_[link].end = &end;
    tell(Kind::kConnectSent);
    // Does not use to_broker, because the arrival is told even when a black hole then holds back
    // the handling.
    timeline_.after(settings_.broker_latency, [this, link] {
        tell(Kind::kConnectArrived);
        at_broker([this, link] { take_connect(link); });
    });
    return link;
}

void SimBroker::subscribe(LinkId link, int mid, const std::string& topic) {
    tell(Kind::kSubscribeSent, mid);
    to_broker([this, link, mid, topic] { take_subscribe(link, mid, topic); });
}

void SimBroker::publish(LinkId link, int mid, const std::string& topic, const tools::Bytes& payload,
                        bool retained) {
    // The flag tells the checker whether the publish is plain: true when it is not retained.
    tell(Kind::kPublishSent, mid, !retained);
    // Topic and payload are captured by value, as the caller's references may be gone when the
    // packet arrives.
    to_broker([this, link, mid, topic, payload, retained] {
        take_publish(link, mid, topic, payload, retained);
    });
}

void SimBroker::disconnect(LinkId link) {
    // The client's end closes at once, so answers still under way are dropped in to_client. The
    // broker's end closes only when the packet arrives.
    links_[link].client_open = false;
    // Cleared only if this very link is up; closing an old link must not mark a newer one as down.
    up_link_ = up_link_ == link ? 0 : up_link_;
    tell(Kind::kDisconnected);
    to_broker([this, link] { take_close(link); });
}

void SimBroker::shut(LinkId link, bool killed) {
    links_[link].client_open = false;
    up_link_ = up_link_ == link ? 0 : up_link_;
    tell(killed ? Kind::kKilled : Kind::kShutByClient);
    to_broker([this, link] { take_close(link); });
}

// --- The network ---

void SimBroker::to_broker(std::function<void()> packet) {
    timeline_.after(settings_.broker_latency, [this, packet] { at_broker(packet); });
}

void SimBroker::at_broker(const std::function<void()>& packet) {
    // A lost broker takes precedence over a black hole: packets are then passed on and the take_
    // methods turn them away, so none is kept for a broker that has lost its connections.
    if (black_holes_ > 0 && lost_ == 0) {
        held_back_.push_back(packet);
        return;
    }
    packet();
}

void SimBroker::to_client(LinkId link, std::function<void(Link&)> packet) {
    timeline_.after(settings_.broker_latency, [this, link, packet] {
        // Looked up on delivery and not on sending, as the client may have closed the link or the
        // link may have been forgotten during the latency.
        const auto found = links_.find(link);
        if (found != links_.end() && found->second.client_open) {
            packet(found->second);
        }
    });
}

// Null if the broker is lost, the link is forgotten or its broker end is closed. Callers then drop
// the packet without an answer.
SimBroker::Link* SimBroker::served(LinkId link) {
    const auto found = links_.find(link);
    if (lost_ > 0 || found == links_.end() || !found->second.broker_open) {
        return nullptr;
    }
    return &found->second;
}

void SimBroker::forget_if_closed(LinkId link) {
    const auto found = links_.find(link);
    if (found != links_.end() && !found->second.client_open && !found->second.broker_open) {
        links_.erase(found);
    }
}

// --- The broker ---

void SimBroker::take_connect(LinkId link) {
    const auto found = links_.find(link);
    if (found == links_.end()) {
        return;
    }
    if (lost_ > 0) {
        close_link(link, true);  // no process listens: the host refuses
        return;
    }
    // Set before the check for muteness, so a connection that gets no CONNACK still counts as open
    // and is closed by close_every_link.
    found->second.broker_open = true;
    if (mute_ > 0) {
        return;
    }
    to_client(link, [this, link](Link& at) {
        // The link counts as up from the delivery of the CONNACK, not from the broker's acceptance
        // one latency earlier.
        up_link_ = link;
        tell(Kind::kConnackDelivered, 0, true);
        at.end->connack(true);
    });
}

void SimBroker::take_subscribe(LinkId link, int mid, const std::string& topic) {
    Link* served_link = served(link);
    if (served_link == nullptr || no_suback_ > 0) {
        return;
    }
    // Only the control topic is ever refused. A refusal does not undo a subscription granted
    // earlier on the same link.
    const bool granted = refusing_subscription_ == 0 || topic != kControlTopic;
    served_link->subscribed = served_link->subscribed || granted;
    to_client(link, [this, mid, granted](Link& at) {
        tell(Kind::kSubackDelivered, mid, granted);
        at.end->suback(mid, granted);
    });
    if (granted && retained_order_) {
        deliver(link, *retained_order_, true);
    }
}

void SimBroker::take_publish(LinkId link, int mid, const std::string& topic,
                             const tools::Bytes& payload, bool retained) {
    if (served(link) == nullptr) {
        return;
    }
    // rfind from position 0 tests for a prefix, so this matches each topic that begins with the
    // gate-status topic. The link closes before the message is stored or acknowledged.
    if (refusing_publish_ > 0 && topic.rfind(kGateStatusTopic, 0) == 0) {
        close_link(link, false);
        return;
    }
    // As in MQTT, an empty retained message deletes what is retained for its topic. A plain
    // publish leaves the stored states alone.
    if (retained && payload.empty()) {
        gate_states_.erase(topic);
    } else if (retained) {
        gate_states_[topic] = payload;
    }
    // The state is stored even when the PUBACK is withheld, so the client may send again what the
    // broker already has.
    if (no_puback_ == 0) {
        to_client(link, [this, mid](Link& at) {
            tell(Kind::kPubackDelivered, mid);
            at.end->puback(mid);
        });
    }
}

void SimBroker::take_close(LinkId link) {
    const auto found = links_.find(link);
    if (found == links_.end()) {
        return;
    }
    found->second.broker_open = false;
    found->second.subscribed = false;
    forget_if_closed(link);
}

void SimBroker::close_link(LinkId link, bool refused) {
    // This reference dangles once forget_if_closed has erased the link, so it must not be used
    // below that call.
    Link& closing = links_[link];
    closing.broker_open = false;
    closing.subscribed = false;
    forget_if_closed(link);  // the client's end is gone already
    to_client(link, [this, link, refused](Link& at) {
        at.client_open = false;
        up_link_ = up_link_ == link ? 0 : up_link_;
        tell(Kind::kClosedByBroker);
        at.end->closed(refused);
        forget_if_closed(link);
    });
}

void SimBroker::close_every_link() {
    // The ids are collected first, because close_link may erase from links_ and would invalidate
    // the iterator of a loop over it.
    std::vector<LinkId> open;
    for (const auto& link : links_) {
        if (link.second.broker_open) {
            open.push_back(link.first);
        }
    }
    for (const LinkId link : open) {
        close_link(link, false);  // may forget it
    }
}

void SimBroker::deliver(LinkId link, const Published& order, bool retained) {
    // The order is captured by value, since retained_order_ may be replaced or cleared while the
    // message is under way.
    to_client(link, [order, retained](Link& at) {
        at.end->message(order.payload, order.publication, retained);
    });
}

void SimBroker::operator_publishes(const Payload& payload, bool retained) {
    // Numbered when the operator publishes, even if a black hole holds the order back. No latency
    // applies on this side.
    const Published order{payload, ++publications_};
    at_broker([this, order, retained] {
        if (lost_ > 0) {
            return;
        }
        if (retained) {
            if (order.payload.kind == Payload::Kind::kEmpty) {
                retained_order_.reset();
            } else {
                retained_order_ = order;
            }
            tell_retained();
        }
        for (const auto& link : links_) {
            if (link.second.broker_open && link.second.subscribed) {
                // Sent as not retained even if it was published retained: in MQTT the flag marks a
                // stored message sent on a new subscription, as take_subscribe does.
                deliver(link.first, order, false);
            }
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

// --- Faults ---

void SimBroker::restart_into_fault() {
    // Closes the links so that the client has to connect again and meets the fault. During a black
    // hole this waits with the other packets; a lost broker has closed its links already.
    at_broker([this] {
        if (lost_ == 0) {
            close_every_link();
        }
    });
}

void SimBroker::begin(BrokerFaultKind kind) {
    switch (kind) {
        case BrokerFaultKind::kLost:
            // Only the first of overlapping losses does the work; a second one just raises the
            // count from 1 to 2, and the broker is back when both have ended.
            if (lost_++ == 0) {
                // Packets held by a black hole are lost with the broker and are not replayed
                // later.
                held_back_.clear();
                if (!settings_.broker_keeps_retained) {
                    retained_order_.reset();
                    tell_retained();
                    gate_states_.clear();
                }
                close_every_link();
            }
            return;
        case BrokerFaultKind::kBlackHole:
            // Returns without closing the links, as this fault and the missing PUBACK act on
            // connections that are already open.
            ++black_holes_;
            return;
        case BrokerFaultKind::kNoPuback:
            ++no_puback_;
            return;
        case BrokerFaultKind::kRefusesSubscription:
            ++refusing_subscription_;
            break;
        case BrokerFaultKind::kRefusesPublish:
            ++refusing_publish_;
            break;
        case BrokerFaultKind::kMuteBeforeConnack:
            ++mute_;
            break;
        case BrokerFaultKind::kNoSuback:
            ++no_suback_;
            break;
        case BrokerFaultKind::kKick:
            break;
    }
    restart_into_fault();
}

void SimBroker::end(BrokerFaultKind kind) {
    switch (kind) {
        case BrokerFaultKind::kLost:
            --lost_;
            break;
        case BrokerFaultKind::kBlackHole:
            // Only the end of the last overlapping black hole releases the packets, in the order
            // they arrived.
            if (--black_holes_ == 0) {
                std::vector<std::function<void()>> packets;
                // Emptied by the swap before any packet runs, so the loop walks a list of its own
                // that nothing a packet does can change.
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
        case BrokerFaultKind::kMuteBeforeConnack:
            --mute_;
            break;
        case BrokerFaultKind::kNoSuback:
            --no_suback_;
            break;
        case BrokerFaultKind::kNoPuback:
            --no_puback_;
            break;
        // A kick raised no counter, so there is nothing to lower.
        case BrokerFaultKind::kKick:
            break;
    }
}

}  // namespace simulation
