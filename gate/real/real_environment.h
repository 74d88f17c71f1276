// The controller's real surroundings: the serial device at its configured
// path (kelvo::Uart), the process-wide MQTT client, the state file in the
// working directory written by its saver thread, the steady clock with real sleeps, and systemd.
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
#include "gate/state_saver.h"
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
//
// The exclusive use is an flock(LOCK_EX | LOCK_NB) on the device's own
// descriptor, taken before anything is set up or written: another controller
// on the same bus would take half of the replies. The lock belongs to that
// open file description, so the kernel drops it when the descriptor goes,
// however the process ends (a stop, SIGKILL, the watchdog's abort, a crash),
// and it is on the device's inode, so a second path to the same device (a
// /dev/serial/by-id link) meets it too. The terminal is not put in exclusive
// mode (TIOCEXCL): that is a flag of the terminal, not of the descriptor, and
// it stays after the process as long as any other descriptor of the terminal
// is open. On a pseudo-terminal (socat's or ser2net's virtual serial port) the
// other side keeps it open, and every later open by a user without
// CAP_SYS_ADMIN, the service's own included, then fails with EBUSY, also
// after a stop; clearing it at the close (TIOCNXCL) would not help after
// SIGKILL. It would keep out only unprivileged programs that take no lock,
// and never root's.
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
    // again when it changes. An open device holds the lock until its link is
    // closed or the process ends.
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
    StateSaver state_;
    SteadyLoopClock clock_;
    Systemd manager_;
};

}  // namespace gate
