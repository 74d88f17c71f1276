#include "gate/real/real_environment.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "gate/bus_timing.h"
#include "gate/port_watch.h"
#include "mqtt_dataio/client.h"
#include "mqtt_dataio/publisher.h"
#include "mqtt_dataio/subscriber.h"
#include "tools/error_text.h"
#include "tools/log_line.h"
#include "tools/printable.h"
#include "uart/uart.h"

namespace gate {

namespace {

const char* const kEndOfFile = "end of file";
const char* const kHangUp = "hang-up";

// An open kelvo::Uart.
class UartLink : public BusLink {
  public:
    explicit UartLink(std::shared_ptr<kelvo::Uart> port) : port_(std::move(port)) {}

    // One readiness test, then at most one read: a hang-up or an error
    // reported with the readiness, an end of file right after it, or a read
    // failing with EIO, ENXIO or ENODEV means the device is gone.
    LinkRead read_waiting(unsigned char* buffer, std::size_t size) override {
        LinkRead result;
        pollfd device{port_->getFd(), POLLIN, 0};
        if (device.fd < 0 || ::poll(&device, 1, 0) <= 0) {
            return result;
        }
        const bool hung_up = (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        const ssize_t n = ::read(device.fd, buffer, size);
        if (n > 0) {
            result.count = static_cast<std::size_t>(n);
        } else if (n < 0 && device_gone(errno)) {
            result.lost = tools::error_text(errno);
        } else if (n == 0 || hung_up) {
            result.lost = hung_up ? kHangUp : kEndOfFile;
        }
        return result;
    }

    bool input_waiting() override {
        pollfd device{port_->getFd(), POLLIN, 0};
        return device.fd >= 0 && ::poll(&device, 1, 0) > 0 && (device.revents & POLLIN) != 0;
    }

    int write_frame(const unsigned char* data, std::size_t size) override {
        std::vector<unsigned char> bytes(data, data + size);
        errno = 0;
        return port_->write(bytes.data(), bytes.size()) < 0 ? errno : 0;
    }

    void close() override { port_->close(); }

  private:
    std::shared_ptr<kelvo::Uart> port_;
};

}  // namespace

UartDevice::UartDevice(std::string path) : path_(std::move(path)) {}

void UartDevice::refuse(const std::string& line) {
    if (line != last_refusal_) {
        last_refusal_ = line;
        tools::LogLine(std::cerr, tools::Priority::kError) << line;
    }
}

std::shared_ptr<BusLink> UartDevice::open(bool quiet) {
    errno = 0;
    auto port = quiet ? std::make_shared<kelvo::Uart>(path_.c_str(), kelvo::Uart::kQuietOpen)
                      : std::make_shared<kelvo::Uart>(path_.c_str());
    const int open_error = errno;
    const std::string prefix = "uart " + tools::printable(path_);
    if (port->getFd() < 0) {
        const std::string line = prefix + " cannot be opened: " + tools::error_text(open_error);
        if (quiet) {
            refuse(line);
        } else {
            last_refusal_ = line;  // the port has said so
        }
        return nullptr;
    }
    // Another controller on the same device would take half of the replies.
    // The lock, not the terminal's exclusive mode, keeps it out: see the
    // header.
    if (::flock(port->getFd(), LOCK_EX | LOCK_NB) != 0) {
        refuse(prefix + " is in use by another process");
        return nullptr;
    }
    // At start-up the port's own line says why the set-up fails; a reopen
    // asks first, so that a file that stays no terminal is not set up (and
    // its line written) again at every attempt.
    if ((quiet && ::isatty(port->getFd()) == 0) ||
        port->setOpt(kBusBaud, kBusDataBits, kBusParity, kBusStopBits) != 0) {
        refuse(prefix + " is not a terminal");
        return nullptr;
    }
    last_refusal_.clear();
    return std::make_shared<UartLink>(std::move(port));
}

MqttBrokerSide::MqttBrokerSide() = default;
MqttBrokerSide::~MqttBrokerSide() = default;

void MqttBrokerSide::start(const std::string& report_topic, const std::string& control_topic,
                           ControlHandler handler, std::size_t largest) {
    report_pub_ = std::make_shared<mqtt_dataio::publisher<tools::Bytes>>(report_topic);
    control_topic_ = control_topic;
    control_sub_ = std::make_shared<mqtt_dataio::subscriber<tools::Bytes>>(
        control_topic, mqtt_dataio::with_flags,
        [handler = std::move(handler)](const tools::Bytes& payload,
                                       const mqtt_dataio::message_flags& flags) {
            handler(ControlMessage{payload, flags.retained, flags.length});
        },
        largest);
}

void MqttBrokerSide::stop() {
    // Unregistering waits for a handler under way; after it none can begin.
    control_sub_.reset();
}

void MqttBrokerSide::subscribe_again() {
    mqtt_dataio::client::ins().subscribe_again(control_topic_);
}

void MqttBrokerSide::publish_report(const tools::Bytes& payload) {
    report_pub_->publish(payload);
}

void MqttBrokerSide::publish_retained(const std::string& topic, const tools::Bytes& payload) {
    mqtt_dataio::client::ins().publish_retained(topic, payload);
}

bool MqttBrokerSide::present(Clock::time_point now) {
    return mqtt_dataio::client::ins().present(now);
}

bool MqttBrokerSide::connected() {
    return mqtt_dataio::client::ins().connected();
}

unsigned long MqttBrokerSide::connections() {
    return mqtt_dataio::client::ins().connections();
}

Clock::time_point SteadyLoopClock::now() {
    return Clock::now();
}

std::chrono::system_clock::time_point SteadyLoopClock::utc(Clock::time_point at) {
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(at - Clock::now());
}

void SteadyLoopClock::pause(Clock::duration pause, Clock::time_point) {
    if (pause > Clock::duration::zero()) {
        std::this_thread::sleep_for(pause);
    }
}

RealEnvironment::RealEnvironment(const std::string& uart_path)
    : bus_(uart_path), state_(kStateFilePath) {}

Environment RealEnvironment::environment() {
    return Environment{bus_, broker_, state_, clock_, manager_};
}

}  // namespace gate
