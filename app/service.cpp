#include "app/service.h"

#include <exception>
#include <iostream>
#include <memory>

#include "app/config_load.h"
#include "app/signals.h"
#include "gate/barrier_gate_control.h"
#include "mqtt_dataio/client.h"
#include "tools/log_line.h"

namespace app {

namespace {

// After a stop by signal the controller is never destroyed: held here, it
// stays reachable (for the leak check at exit too) to the end of the process.
void keep_to_the_end(std::shared_ptr<BarrierGateControl> controller) {
    static auto* const kept = new std::shared_ptr<BarrierGateControl>;
    *kept = std::move(controller);
}

void start_client(const ServiceConfig& loaded) {
    mqtt_dataio::client& mqtt = mqtt_dataio::client::ins();
    mqtt.set_tls(loaded.tls);
    mqtt.set_availability_topic(loaded.availability_topic);
    mqtt.set_client_id(loaded.client_id);
    mqtt.set_subscribe_qos(loaded.subscribe_qos);
    mqtt.set_quiet(loaded.controller.quiet);
    mqtt.init(loaded.mqtt_ip, loaded.mqtt_port, loaded.mqtt_user, loaded.mqtt_pwd);
}

// Runs the loop until it returns and detaches the controller; returns the
// stop signal's number, 0 for none.
int run_loop(BarrierGateControl& controller) {
    {
        const ControllerAttachment attachment(controller);
        if (attachment.attached()) {
            controller.exec();
        }
    }
    return take_stop_signal();
}

// Steps 1 to 3 of run_service; returns the status.
int serve(const ConfigSource& source) {
    try {
        ServiceConfig loaded = load_config(source);
        start_client(loaded);
        auto controller = std::make_shared<BarrierGateControl>(
            loaded.controller, loaded.barrier_map, loaded.init_light);
        const int stop_signal = run_loop(*controller);
        if (stop_signal != 0) {
            keep_to_the_end(std::move(controller));
        }
        return stop_signal;
    } catch (const std::exception& e) {
        tools::LogLine(std::cerr, tools::Priority::kError) << "catch exception: " << e.what();
        return kConfigFailureStatus;
    }
}

}  // namespace

int run_service(const ConfigSource& source) {
    const int status = serve(source);
    mqtt_dataio::client::ins().shutdown();
    return status;
}

}  // namespace app
