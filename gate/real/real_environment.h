// The controller's real surroundings: the serial device at its configured
// path (kelvo::Uart), the process-wide MQTT client, the state file in the
// working directory, the steady clock with real sleeps, and systemd.
//
// The specified constructors of BarrierGateControl (real_constructors.cpp)
// make one and keep it for the controller's life. Threads as
// gate/environment.h says; MqttBrokerSide hands the controller each message
// of the control subscription as a gate::ControlMessage, on the MQTT network
// thread under the client's table lock.
#pragma once

#include <memory>
#include <string>

#include "gate/environment.h"
#include "gate/state_file.h"
#include "tools/systemd_notify.h"

namespace mqtt_dataio {
template <class T>
class publisher;
template <class T>
class subscriber;
}  // namespace mqtt_dataio

namespace gate {

// The bus device at `path`, as kelvo::Uart opens and configures it, taken
// for this service's use alone.
class UartDevice : public BusDevice {
  public:
    explicit UartDevice(std::string path);
    // Null when the device cannot be used, after its line on standard error:
    // - it cannot be opened: at start-up kelvo::Uart's "can't open uart PATH:
    //   REASON"; on a reopen (`quiet`) "uart PATH cannot be opened: REASON";
    // - another process holds it (flock): "uart PATH is in use by another
    //   process";
    // - its serial set-up fails (the port's "tcgetattr error: ..." or "set
    //   opt error: ..." first), so that it is no terminal: "uart PATH is not a
    //   terminal"; nothing is ever written to it.
    // A reason is written once until the device has been opened again, and
    // again when it changes. An open device is taken exclusively (TIOCEXCL).
    std::shared_ptr<BusLink> open(bool quiet) override;

  private:
    // `line` on standard error unless it is the one written last.
    void refuse(const std::string& line);

    const std::string path_;
    std::string last_refusal_;
};

// The process-wide client, mqtt_dataio::client::ins(), through a publisher
// of the report topic and a subscriber of the control topic.
class MqttBrokerSide : public BrokerSide {
  public:
    MqttBrokerSide();
    ~MqttBrokerSide() override;
    void start(const std::string& report_topic, const std::string& control_topic,
               ControlHandler handler, std::size_t largest) override;
    void stop() override;
    void subscribe_again() override;
    void publish_report(const tools::Bytes& payload) override;
    void publish_retained(const std::string& topic, const tools::Bytes& payload) override;
    bool present(Clock::time_point now) override;
    bool connected() override;
    unsigned long connections() override;

  private:
    std::string control_topic_;
    std::shared_ptr<mqtt_dataio::publisher<tools::Bytes>> report_pub_;
    std::shared_ptr<mqtt_dataio::subscriber<tools::Bytes>> control_sub_;
};

class SteadyLoopClock : public LoopClock {
  public:
    Clock::time_point now() override;
    void pause(Clock::duration pause, Clock::time_point next_deadline) override;
    std::chrono::system_clock::time_point utc(Clock::time_point at) override;
};

class Systemd : public ServiceManager {
  public:
    bool enabled() const override { return notifier_.enabled(); }
    void ready() override { notifier_.ready(); }
    void keep_alive(Clock::time_point now) override { notifier_.keep_alive(now); }
    bool status_due(Clock::time_point now) override { return notifier_.status_due(now); }
    void status(const std::string& text) override { notifier_.status(text); }

  private:
    tools::SystemdNotifier notifier_;
};

// All of them, for the bus at `uart_path`, with the state file kStateFilePath.
class RealEnvironment : public OwnedEnvironment {
  public:
    explicit RealEnvironment(const std::string& uart_path);
    Environment environment() override;

  private:
    UartDevice bus_;
    MqttBrokerSide broker_;
    StateFile state_;
    SteadyLoopClock clock_;
    Systemd manager_;
};

}  // namespace gate
