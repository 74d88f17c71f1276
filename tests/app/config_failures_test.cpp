// The entry point's answers to bad command lines and configuration files, and
// the warnings of a start, on the built binary run in a temporary directory.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/known_keys.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::run_to_exit;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kBroker = R"("mqtt_server_ip": "127.0.0.1", "mqtt_server_port": 1883,
    "mqtt_server_user": "u", "mqtt_server_pwd": "p")";

void expect_exit(const RunResult& r, int status) {
    ASSERT_TRUE(r.exit.exited) << "signal " << r.exit.signal << (r.exit.timed_out ? " (hung)" : "");
    EXPECT_EQ(r.exit.status, status);
}

// `text` with "PATH", where it holds it, replaced by `path`.
std::string with_path(std::string text, const std::string& path) {
    const std::size_t at = text.find("PATH");
    return at == std::string::npos ? text : text.replace(at, 4, path);
}

// A start that ends before any configuration is read is no clean stop:
// status 1 and its line.
TEST(ConfigFailures, AStartWithoutAConfigurationToReadEndsWithStatus1AndItsLine) {
    enum class File { kNone, kMissing, kUnreadable, kEmpty };
    const struct {
        File file;
        const char* out;
        const char* err;  // "PATH": the file's path
        const char* exit_log;
    } cases[] = {
        {File::kNone, "please input config file, such as config.json\n", "",
         "Program exited normally.\n"},
        {File::kMissing, "", "file not exist: PATH\n", "Program exited normally.\n"},
        // Nor may the unprivileged user write the exit log in the root-owned
        // directory.
        {File::kUnreadable, "", "can't open file PATH\nFailed to open log file!\n", ""},
        {File::kEmpty, "config file is empty!\n", "", "Program exited normally.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + std::string(c.err));
        TempDir dir;
        std::vector<std::string> args = {BARRIER_GATE_BIN};
        const std::string path = dir.file("config.json");
        if (c.file == File::kUnreadable) {
            dir.write("config.json", "{}");
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            // Root reads any file: run as an unprivileged user.
            args.insert(args.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        if (c.file == File::kEmpty) {
            dir.write("config.json", "");
        }
        if (c.file != File::kNone) {
            args.push_back(path);
        }
        const RunResult r = run_to_exit(args, dir.path());
        expect_exit(r, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, with_path(c.err, path));
        EXPECT_EQ(dir.read("exit_log.txt"), c.exit_log);
    }
}

// Contents that the JSON library refuses: status 255 and its text after
// "catch exception: ", ended by one newline.
TEST(ConfigFailures, ExceptionsEndWithStatus255AndTheLibrarysText) {
    const struct {
        std::string content;
        std::string what;
    } cases[] = {
        {"\n",
         "[json.exception.parse_error.101] parse error at line 2, column 1: "
         "syntax error while parsing value - unexpected end of input; expected '[', '{', "
         "or a literal"},
        // Comments are not JSON; the exact position text is the library's.
        {"{" + kBroker + "} // gates\n", ""},
        {"{" + kBroker + "} x", ""},
        {R"({"mqtt_server_port": 1883})",
         "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"mqtt_server_ip": "h", "mqtt_server_port": "1883"})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"mqtt_server_ip": "h"})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {R"([1, 2])",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "array"},
        {"{" + kBroker + R"(, "barrier_num_map": [{"id": "1"}]})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"{" + kBroker + R"(, "barrier_num_map": [{"gate": 1}]})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"{" + kBroker + R"(, "barrier_num_map": [4]})",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        const RunResult r =
            run_to_exit({BARRIER_GATE_BIN, dir.write("c.json", c.content)}, dir.path());
        expect_exit(r, 255);
        EXPECT_EQ(dir.read("exit_log.txt"), "Program exited normally.\n");
        ASSERT_EQ(r.err.rfind("catch exception: [json.exception.", 0), 0U) << r.err;
        if (c.what.empty()) {
            EXPECT_EQ(r.err.rfind("catch exception: [json.exception.parse_error.101]", 0), 0U);
        } else {
            EXPECT_EQ(r.err, "catch exception: " + c.what + "\n");
        }
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(CommandOptions, HelpAndVersionAnswerWithoutAnExitLog) {
    for (const char* option : {"--help", "-h"}) {
        TempDir dir;
        const RunResult r = run_to_exit({BARRIER_GATE_BIN, option}, dir.path());
        expect_exit(r, 0);
        EXPECT_EQ(r.out.rfind("usage: barrier-gate CONFIG [COLOUR]\n", 0), 0U) << r.out;
        EXPECT_NE(r.out.find("README"), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("exit_log.txt"), "");
    }
}

// The required keys, each topic its own, as members of an object.
const std::string kRequired = kBroker + R"(, "self_id": "c", "uart": "/nonexistent/tty",
    "report_topic": "t/status", "control_topic": "t/control")";

// The required keys with `members` (", KEY: VALUE" each) set over them, each
// member given once.
std::string config_with(const std::string& members) {
    nlohmann::json config = nlohmann::json::parse("{" + kRequired + "}");
    if (!members.empty()) {
        config.update(nlohmann::json::parse("{" + members.substr(members.find(',') + 1) + "}"));
    }
    return config.dump();
}

// The required keys but `key`.
std::string config_without(const char* key) {
    nlohmann::json config = nlohmann::json::parse("{" + kRequired + "}");
    config.erase(key);
    return config.dump();
}

const char kNotAString[] = "[json.exception.type_error.302] type must be string, but is null";
const char kNoNumber[] = "[json.exception.type_error.302] type must be number, but is null";
const char kNoObject[] =
    "[json.exception.type_error.305] cannot use operator[] with a string argument with number";

struct CheckCase {
    std::string content;
    int status;
    std::string warnings;    // the lines before the last one, of both paths
    std::string key;         // the key --check-config names in front of `what`
    std::string what;        // a start's text after "catch exception: "; empty for status 0
    std::string check = {};  // --check-config's text in place of `what`, when it has its own
};

// The line that --check-config ends `c` with.
std::string check_line(const CheckCase& c) {
    if (c.status == 0) {
        return "";
    }
    if (!c.check.empty()) {
        return "catch exception: " + c.check + "\n";
    }
    return "catch exception: " + (c.key.empty() ? "" : c.key + ": ") + c.what + "\n";
}

// --check-config and, when it fails, a start on `c`: the same status, the
// same warnings first, then each its line.
void expect_check_and_start(const CheckCase& c) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    const std::string path = dir.write("c.json", c.content);
    const RunResult check = run_to_exit({BARRIER_GATE_BIN, "--check-config", path}, dir.path());
    expect_exit(check, c.status);
    EXPECT_EQ(check.out, c.status == 0 ? "configuration ok\n" : "");
    EXPECT_EQ(check.err, c.warnings + check_line(c));
    EXPECT_EQ(dir.read("exit_log.txt"), "");
    if (c.status == 0) {
        return;  // a start would connect
    }
    const RunResult start = run_to_exit({BARRIER_GATE_BIN, path}, dir.path());
    expect_exit(start, c.status);
    EXPECT_EQ(start.out, "");
    EXPECT_EQ(start.err, c.warnings + "catch exception: " + c.what + "\n");
}

// Every check of a start, nothing else: the same status a start would end
// with and its line, a type error preceded by its key; warnings before it
// about unknown keys and members given twice, and about repeated gate ids of
// a configuration that loads; "configuration ok" when nothing else is wrong.
// A start that fails writes the same warnings and the line without the key.
// No exit log, no connection.
TEST(CommandOptions, CheckConfigRunsTheStartUpChecksAndNamesWhatIsWrong) {
    const CheckCase cases[] = {
        {config_with(R"(, "barrier_num_map": [{"id": 1}])"), 0, "", "", ""},
        {"\n", 255, "", "",
         "[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"[1, 2]", 255, "", "",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "array"},
        // The broker's host: a name or an address, never a URL.
        {config_with(R"(, "mqtt_server_ip": "mqtts://broker.example")"), 255, "", "",
         "mqtt_server_ip must be a host name or an address, not a URL"},
        {config_with(R"(, "mqtt_server_ip": "tcp://127.0.0.1:1883")"), 255, "", "",
         "mqtt_server_ip must be a host name or an address, not a URL"},
        {config_with(R"(, "mqtt_server_ip": "://")"), 255, "", "",
         "mqtt_server_ip must be a host name or an address, not a URL"},
        {config_with(R"(, "mqtt_server_ip": "broker.example")"), 0, "", "", ""},
        {config_with(R"(, "mqtt_server_ip": "::1")"), 0, "", "", ""},
        // Type errors: the first key in reading order whose value is wrong; a
        // required key that is not a member is missing, one that is null is
        // of the wrong type.
        {"{" + kBroker + "}", 255, "", "", kNotAString,
         "self_id is missing (a string is required)"},
        {"null", 255, "", "", kNotAString, "mqtt_server_ip is missing (a string is required)"},
        {config_without("uart"), 255, "", "", kNotAString,
         "uart is missing (a string is required)"},
        {config_without("mqtt_server_port"), 255, "", "", kNoNumber,
         "mqtt_server_port is missing (a number is required)"},
        {config_with(R"(, "uart": null)"), 255, "", "uart", kNotAString},
        {config_with(R"(, "quiet": "yes", "local_echo": 1)"), 255, "", "local_echo",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {config_with(R"(, "mqtt_server_port": "1883")"), 255, "", "mqtt_server_port",
         "[json.exception.type_error.302] type must be number, but is string"},
        // The gate entries, counted from 1 in the order read (an object's
        // member values in ascending name).
        {config_with(R"(, "barrier_num_map": [1, 2, 3])"), 255, "", "", kNoObject,
         "barrier_num_map entry 1 must be an object with a number id"},
        {config_with(R"(, "barrier_num_map": [{"id": 1}, 4])"), 255, "", "", kNoObject,
         "barrier_num_map entry 2 must be an object with a number id"},
        {config_with(R"(, "barrier_num_map": [{"id": 1}, null])"), 255, "", "", kNoNumber,
         "barrier_num_map entry 2 must be an object with a number id"},
        {config_with(R"(, "barrier_num_map": {"b": [2], "a": {"id": 1}})"), 255, "", "",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "array",
         "barrier_num_map entry 2 must be an object with a number id"},
        {config_with(R"(, "barrier_num_map": [{"id": 1}, {"name": "x"}])"), 255, "", "", kNoNumber,
         "barrier_num_map entry 2 has no id"},
        {config_with(R"(, "barrier_num_map": [{"id": null}])"), 255, "", "", kNoNumber,
         std::string("barrier_num_map entry 1: ") + kNoNumber},
        {config_with(R"(, "barrier_num_map": [{"id": "2"}])"), 255, "", "",
         "[json.exception.type_error.302] type must be number, but is string",
         "barrier_num_map entry 1: [json.exception.type_error.302] type must be number, but is "
         "string"},
        {config_with(R"(, "barrier_num_map": [{"id": 3}, {"id": 1}, {"id": 0}])"), 255, "", "",
         "barrier_num_map id must be from 1 to 247: 0",
         "barrier_num_map entry 3: barrier_num_map id must be from 1 to 247: 0"},
        // Not a list of entries: the value itself.
        {config_with(R"(, "barrier_num_map": 4)"), 255, "", "barrier_num_map", kNoObject},
        // A key read before the gates, or after them, is no entry's.
        {config_with(R"(, "mqtt_subscribe_qos": 2, "barrier_num_map": [4])"), 255, "", "",
         "mqtt_subscribe_qos must be 0 or 1"},
        {config_with(R"(, "barrier_num_map": [{"id": 1}], "max_resends": -1)"), 255, "", "",
         "max_resends must be from 0 to 1000000"},
        {config_with(R"(, "barrier_num_map": [{"id": 1}], "uart": 5)"), 255, "", "uart",
         "[json.exception.type_error.302] type must be string, but is number"},
        // Unknown keys: warned about, ignored.
        {config_with(R"(, "failsafe_color": "red", "gates": [], "Quiet": true)"), 0,
         "unknown key Quiet ignored (did you mean quiet?)\n"
         "unknown key failsafe_color ignored (did you mean failsafe_colour?)\n"
         "unknown key gates ignored\n",
         "", ""},
        {"{" + kBroker + R"(, "self-id": "c", "uart": "u", "report_topic": "r",
            "control_topic": "c"})",
         255, "unknown key self-id ignored (did you mean self_id?)\n", "", kNotAString,
         "self_id is missing (a string is required)"},
        // An unknown key is quoted escaped and bounded.
        {config_with(R"(, "a\nb": 1, "\u001b[31m": 2)"), 0,
         "unknown key \\x1b[31m ignored\nunknown key a\\x0ab ignored\n", "", ""},
        {config_with(", \"" + std::string(100000, 'k') + "\": 1"), 0,
         "unknown key " + std::string(200, 'k') + "... ignored\n", "", ""},
        // A member of the top-level object given more than once: the last
        // counts. Each once, in the order of its second listing.
        {"{" + kRequired + R"(, "quiet": true, "quiet": false, "quiet": true,
            "uart": "/nonexistent/tty1"})",
         0,
         "key quiet is given twice; the last counts\n"
         "key uart is given twice; the last counts\n",
         "", ""},
        {"{" + kRequired + R"(, "Quiet": 1, "a\nb": 1, "Quiet": 2, "a\nb": 2})", 0,
         "unknown key Quiet ignored (did you mean quiet?)\n"
         "unknown key a\\x0ab ignored\n"
         "key Quiet is given twice; the last counts\n"
         "key a\\x0ab is given twice; the last counts\n",
         "", ""},
        {"{" + kRequired + R"(, "barrier_num_map": [{"id": 1, "id": 2}, {"id": 3}],
            "x": {"y": 1, "y": 2}})",
         0, "unknown key x ignored\n", "", ""},
        {"{" + kRequired + R"(, "report_topic": ""})", 255,
         "key report_topic is given twice; the last counts\n", "",
         "report_topic must not be empty"},
        {"{" + kRequired + R"(, "mqtt_server_pwd": "p", "self-id": 1, "barrier_num_map": [4]})",
         255,
         "unknown key self-id ignored (did you mean self_id?)\n"
         "key mqtt_server_pwd is given twice; the last counts\n",
         "", kNoObject, "barrier_num_map entry 1 must be an object with a number id"},
        // Gate ids listed more than once once the fraction is dropped.
        {config_with(R"(, "barrier_num_map": [{"id": 3}, {"id": 2}, {"id": 3.5}, {"id": 2},
            {"id": 3}])"),
         0, "gate id 3 is listed twice\ngate id 2 is listed twice\n", "", ""},
        // Topics.
        {config_with(R"(, "report_topic": "")"), 255, "", "", "report_topic must not be empty"},
        {config_with(R"(, "control_topic": "")"), 255, "", "", "control_topic must not be empty"},
        {config_with(R"(, "control_topic": "t/ctl/+")"), 255, "", "",
         "control_topic must not contain + or #"},
        {config_with(R"(, "report_topic": "t/#")"), 255, "", "",
         "report_topic must not contain + or #"},
        {config_with(R"(, "availability_topic": "t/+/a")"), 255, "", "",
         "availability_topic must not contain + or #"},
        {config_with(R"(, "gate_status_topic": "t/gates#")"), 255, "", "",
         "gate_status_topic must not contain + or #"},
        {config_with(R"(, "control_topic": "t/c\u0000tl")"), 255, "", "",
         "control_topic must not contain a NUL byte"},
        {config_with(R"(, "gate_status_topic": "\u0000")"), 255, "", "",
         "gate_status_topic must not contain a NUL byte"},
        {config_with(R"(, "health_topic": "t/+/health")"), 255, "", "",
         "health_topic must not contain + or #"},
        {config_with(R"(, "health_topic": "t/control")"), 255, "", "",
         "control_topic and health_topic name the same topic"},
        {config_with(R"(, "report_topic": "t/control")"), 255, "", "",
         "control_topic and report_topic name the same topic"},
        {config_with(R"(, "availability_topic": "t/status")"), 255, "", "",
         "report_topic and availability_topic name the same topic"},
        {config_with(R"(, "control_topic": "t/ctl/gates/1", "gate_status_topic": "t/ctl/gates",
            "barrier_num_map": [{"id": 2}, {"id": 1}])"),
         255, "", "", "control_topic and gate_status_topic/1 name the same topic"},
        {config_with(R"(, "availability_topic": "t/g/7", "gate_status_topic": "t/g",
            "barrier_num_map": [{"id": 7.5}])"),
         255, "", "", "availability_topic and gate_status_topic/7 name the same topic"},
        // Empty: not set. A gate-status topic clashes only through a gate.
        {config_with(R"(, "availability_topic": "", "gate_status_topic": "", "health_topic": "")"),
         0, "", "", ""},
        {config_with(R"(, "gate_status_topic": "t/control")"), 0, "", "", ""},
        {config_with(R"(, "control_topic": "t/ctl/gates/1", "gate_status_topic": "t/ctl/gates",
            "barrier_num_map": [{"id": 2}])"),
         0, "", "", ""},
    };
    for (const CheckCase& c : cases) {
        expect_check_and_start(c);
    }
}

// Each required key that is not a member: --check-config names it with its
// type, a start writes the library's type error.
TEST(CommandOptions, CheckConfigNamesEachMissingRequiredKeyWithItsType) {
    for (const app::KnownKey& key : app::known_keys()) {
        if (!key.required) {
            continue;
        }
        const std::string type = app::type_name(key.type);
        expect_check_and_start(
            {config_without(key.name), 255, "", "",
             "[json.exception.type_error.302] type must be " + type + ", but is null",
             std::string(key.name) + " is missing (a " + type + " is required)"});
    }
}

// A start that loads writes the warnings of --check-config first, each once,
// at warning priority on the journal, and runs on. Port 1 on loopback
// refuses the connection; the bus cannot be opened.
TEST(StartWarnings, AStartWritesTheWarningsOnTheJournalAndRunsOn) {
    TempDir dir;
    const std::string password = dir.write("pw", "a\rb\n");
    ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
    const std::string broker = R"(, "mqtt_server_port": 1)";
    const struct {
        std::string content;
        std::string warnings;  // as the journal takes them
    } cases[] = {
        {config_with(broker + R"(, "failsafe_color": "red")"),
         "<4>unknown key failsafe_color ignored (did you mean failsafe_colour?)\n"},
        {"{" + kRequired + broker + R"(, "barrier_num_map": [{"id": 2}, {"id": 2}]})",
         "<4>key mqtt_server_port is given twice; the last counts\n"
         "<4>gate id 2 is listed twice\n"},
        {config_with(broker + R"(, "mqtt_server_pwd": null, "mqtt_server_pwd_file": ")" + password +
                     "\""),
         "<4>mqtt_server_pwd_file " + password + " holds a carriage return\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir.write("c.json", c.content);
        testsupport::ChildProcess service({BARRIER_GATE_BIN, path}, dir.path(), {},
                                          testsupport::ChildInput::kNone,
                                          testsupport::ChildJournal::kStderr);
        ASSERT_TRUE(service.wait_for_stderr("init gate_control", std::chrono::seconds(30)))
            << service.stderr_text();
        service.send_signal(SIGTERM);
        const testsupport::ExitResult exit = service.wait_exit(std::chrono::seconds(30));
        ASSERT_TRUE(exit.exited) << "signal " << exit.signal;
        EXPECT_EQ(exit.status, 15);
        const std::string err = service.stderr_text();
        EXPECT_EQ(err.substr(0, c.warnings.size()), c.warnings) << err;
        std::istringstream lines(c.warnings);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(err.find(line, c.warnings.size()), std::string::npos) << line;
            EXPECT_EQ(service.stdout_text().find(line.substr(3)), std::string::npos) << line;
        }
    }
}

// Only a regular file of at most 1 MiB is read, and nothing blocks: the same
// line and status 1 for a start and for --check-config.
TEST(CommandOptions, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string reason;  // the line after "config file is "; PATH is the path
    } cases[] = {
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file: PATH"},
        {"a directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "not a regular file: PATH"},
        {"a link to /dev/zero",
         [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file: PATH"},
        {"a socket",
         [](const std::string& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "not a regular file: PATH"},
        {"1048577 bytes",
         [](const std::string& path) { std::ofstream(path) << std::string(1048577, ' '); },
         "too large: PATH (1048577 bytes, at most 1048576)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("c.json");
        c.make(path);
        std::string line = "config file is " + c.reason + "\n";
        line.replace(line.find("PATH"), 4, path);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{BARRIER_GATE_BIN, path},
              std::vector<std::string>{BARRIER_GATE_BIN, "--check-config", path}}) {
            const RunResult r = run_to_exit(command, dir.path());
            expect_exit(r, 1);
            EXPECT_EQ(r.err, line);
            EXPECT_EQ(r.out, "");
        }
    }
    // 1 MiB is read whole; a link to a regular file is followed.
    TempDir dir;
    const std::string good = config_with("");
    const std::string path = dir.write("c.json", good + std::string(1048576 - good.size(), ' '));
    ASSERT_EQ(::symlink(path.c_str(), dir.file("link.json").c_str()), 0);
    const RunResult r =
        run_to_exit({BARRIER_GATE_BIN, "--check-config", dir.file("link.json")}, dir.path());
    expect_exit(r, 0);
    EXPECT_EQ(r.out, "configuration ok\n");
    TempDir other;
    const RunResult missing =
        run_to_exit({BARRIER_GATE_BIN, "--check-config", other.file("absent.json")}, other.path());
    expect_exit(missing, 1);
    EXPECT_EQ(missing.err, "file not exist: " + other.file("absent.json") + "\n");
}

// The example installed as the configuration: it loads without a warning,
// its topics apart, with the choices the README asks the site to review.
TEST(CommandOptions, TheInstalledExampleLoadsWithItsChoices) {
    TempDir dir;
    const std::string example = std::string(BARRIER_GATE_SOURCE_DIR) + "/examples/config.json";
    const RunResult r = run_to_exit({BARRIER_GATE_BIN, "--check-config", example}, dir.path());
    expect_exit(r, 0);
    EXPECT_EQ(r.out, "configuration ok\n");
    EXPECT_EQ(r.err, "");
    std::ifstream file(example);
    const nlohmann::json settings = nlohmann::json::parse(file);
    EXPECT_EQ(settings.at("quiet"), true);
    EXPECT_EQ(settings.at("refresh_s"), 30);
    EXPECT_EQ(settings.at("failsafe_colour"), "red");
    EXPECT_EQ(settings.at("failsafe_after_s"), 60);
    EXPECT_FALSE(settings.at("availability_topic").get<std::string>().empty());
    EXPECT_FALSE(settings.at("gate_status_topic").get<std::string>().empty());
}

}  // namespace
