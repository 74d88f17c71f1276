#include "app/service.h"

#include <memory>

#include "app/signals.h"
#include "gate/barrier_gate_control.h"
#include "mqtt_dataio/client.h"

namespace app {

void run_service(ServiceConfig& loaded) {
    mqtt_dataio::client& mqtt = mqtt_dataio::client::ins();
    mqtt.set_tls(loaded.tls);
    mqtt.set_availability_topic(loaded.availability_topic);
    mqtt.init(loaded.mqtt_ip, loaded.mqtt_port, loaded.mqtt_user, loaded.mqtt_pwd);
    auto controller =
        std::make_shared<BarrierGateControl>(loaded.config, loaded.barrier_map, loaded.init_light);
    if (attach_controller(controller.get())) {
        controller->exec();
        detach_controller();
    }
    // The controller stays alive through the exit functions: the network
    // thread may still be handing it a request until the client's teardown.
    exit_if_signalled();
}

}  // namespace app
