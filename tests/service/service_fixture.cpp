#include "service_fixture.h"

#include "gate/command_frame.h"
#include "tools/crc16.h"

namespace servicetest {

Bytes command(int address, int value) {
    const auto frame = gate::build_command_frame(address, value);
    return Bytes(frame.begin(), frame.end());
}

Bytes status_reply(int address, unsigned short status) {
    Bytes reply = {static_cast<unsigned char>(address), 0x03, 0x02,
                   static_cast<unsigned char>(status >> 8),
                   static_cast<unsigned char>(status & 0xFF)};
    const auto crc = tools::crc16(reply);
    reply.push_back(crc[0]);
    reply.push_back(crc[1]);
    return reply;
}

nlohmann::json Service::config(const std::string& uart, const nlohmann::json& extra) const {
    nlohmann::json c = {
        {"mqtt_server_ip", "127.0.0.1"},
        {"mqtt_server_port", broker_.port()},
        {"mqtt_server_user", broker_.user()},
        {"mqtt_server_pwd", broker_.password()},
        {"barrier_num_map", {{{"id", 3}}, {{"id", 1}}, {{"id", 2}}}},
        {"self_id", "ctl-9"},
        {"uart", uart},
        {"report_topic", kReportTopic},
        {"control_topic", kControlTopic},
        // No resends by time unless a case asks: the test reads each frame.
        {"response_timeout_ms", 600000},
    };
    if (extra.is_object()) {
        c.update(extra);
    }
    return c;
}

testsupport::ChildProcess& Service::start(const nlohmann::json& config,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BARRIER_GATE_BIN, work_.write("config.json", config.dump())};
    argv.insert(argv.end(), args.begin(), args.end());
    service_ = std::make_unique<testsupport::ChildProcess>(argv, work_.path());
    return *service_;
}

testsupport::ExitResult Service::stop_with(int sig) {
    service_->send_signal(sig);
    const testsupport::ExitResult result = service_->wait_exit(kPatience);
    service_->wait_output_closed(kPatience);
    return result;
}

}  // namespace servicetest
