// latency-reference PORT USER PASSWORD TOPIC UART [CA_FILE]: the floor for the
// service's control-request latency. A bare libmosquitto subscriber on
// 127.0.0.1:PORT (over TLS with CA_FILE, verifying the broker's certificate
// and name as the service does), subscribed to TOPIC with QoS 1 like the
// service, which for each message writes the gate-1 command frame of the
// message's "status" to UART (set up as the service sets up its bus) in the
// library's message callback, and does nothing else: no log line, no queue,
// no thread beside the library's loop, which runs on the main thread until a
// signal ends the program.
#include <mosquitto.h>

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "gate/bus_timing.h"
#include "gate/colour.h"
#include "gate/command_frame.h"
#include "uart/uart.h"

namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 60;
constexpr int kGate = 1;

struct Subscription {
    std::string topic;
    kelvo::Uart* bus;
};

void on_connect(mosquitto* mosq, void* context, int rc) {
    if (rc == 0) {
        const auto* subscription = static_cast<const Subscription*>(context);
        mosquitto_subscribe(mosq, nullptr, subscription->topic.c_str(), kQos);
    }
}

void on_message(mosquitto*, void* context, const mosquitto_message* message) {
    const auto* payload = static_cast<const char*>(message->payload);
    const nlohmann::json request =
        nlohmann::json::parse(payload, payload + message->payloadlen, nullptr, false);
    if (!request.is_object()) {
        return;
    }
    const std::string colour = request.value("status", "");
    gate::CommandFrame frame =
        gate::build_command_frame(kGate, gate::command_value(gate::colour_from_text(colour)));
    static_cast<const Subscription*>(context)->bus->write(frame.data(), frame.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::cerr << "usage: latency-reference PORT USER PASSWORD TOPIC UART [CA_FILE]\n";
        return 2;
    }
    kelvo::Uart bus(argv[5]);
    if (bus.setOpt(gate::kBusBaud, gate::kBusDataBits, gate::kBusParity, gate::kBusStopBits) != 0) {
        return 1;
    }
    Subscription subscription{argv[4], &bus};
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, &subscription);
    if (mosq == nullptr || mosquitto_username_pw_set(mosq, argv[2], argv[3]) != MOSQ_ERR_SUCCESS) {
        std::cerr << "latency-reference: no MQTT client\n";
        return 1;
    }
    if (argc == 7 &&
        mosquitto_tls_set(mosq, argv[6], nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        std::cerr << "latency-reference: no TLS\n";
        return 1;
    }
    mosquitto_connect_callback_set(mosq, &on_connect);
    mosquitto_message_callback_set(mosq, &on_message);
    const int rc = mosquitto_connect(mosq, "127.0.0.1", std::stoi(argv[1]), kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::cerr << "latency-reference: " << mosquitto_strerror(rc) << '\n';
        return 1;
    }
    mosquitto_loop_forever(mosq, -1, 1);  // returns only on an error it cannot retry
    return 1;
}
