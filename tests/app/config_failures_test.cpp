// The entry point's answers to bad command lines and configuration files, on
// the built binary run in a temporary directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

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

// A start that never ran is no clean stop: status 1.
TEST(ConfigFailures, NoArgumentPrintsTheUsageLine) {
    TempDir dir;
    const RunResult r = run_to_exit({BARRIER_GATE_BIN}, dir.path());
    expect_exit(r, 1);
    EXPECT_EQ(r.out, "please input config file, such as config.json\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("exit_log.txt"), "Program exited normally.\n");
}

TEST(ConfigFailures, AMissingFileIsNamed) {
    TempDir dir;
    const std::string path = dir.file("absent.json");
    const RunResult r = run_to_exit({BARRIER_GATE_BIN, path}, dir.path());
    expect_exit(r, 1);
    EXPECT_EQ(r.err, "file not exist: " + path + "\n");
    EXPECT_EQ(r.out, "");
}

TEST(ConfigFailures, AnUnreadableFileIsNamed) {
    TempDir dir;
    const std::string path = dir.write("config.json", "{}");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Root reads any file: run as an unprivileged user.
    const RunResult r = run_to_exit({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", BARRIER_GATE_BIN, path},
                                    dir.path());
    expect_exit(r, 1);
    // Nor may that user write the exit log in the root-owned directory.
    EXPECT_EQ(r.err, "can't open file " + path + "\nFailed to open log file!\n");
}

TEST(ConfigFailures, AnEmptyFileIsReported) {
    TempDir dir;
    const RunResult r = run_to_exit({BARRIER_GATE_BIN, dir.write("c.json", "")}, dir.path());
    expect_exit(r, 1);
    EXPECT_EQ(r.out, "config file is empty!\n");
    EXPECT_EQ(r.err, "");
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

// Every check of a start, nothing else: the same line and status a start
// would end with, or "configuration ok"; no exit log, no connection.
TEST(CommandOptions, CheckConfigRunsTheStartUpChecksOnly) {
    const std::string good = "{" + kBroker + R"(, "self_id": "c", "uart": "/nonexistent/tty",
        "report_topic": "r", "control_topic": "c", "barrier_num_map": [{"id": 1}]})";
    const struct {
        std::string content;  // empty: no such file
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {good, 0, "configuration ok\n", ""},
        {"{" + kBroker + R"(, "self_id": "c", "uart": "u", "report_topic": "r",
            "control_topic": "c", "barrier_num_map": [{"id": 0}]})",
         255, "", "catch exception: barrier_num_map id must be from 1 to 247: 0\n"},
        {"{" + kBroker + "}", 255, "",
         "catch exception: [json.exception.type_error.302] type must be string, but is null\n"},
        {"\n", 255, "",
         "catch exception: [json.exception.parse_error.101] parse error at line 2, column 1: "
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        const RunResult r = run_to_exit(
            {BARRIER_GATE_BIN, "--check-config", dir.write("c.json", c.content)}, dir.path());
        expect_exit(r, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("exit_log.txt"), "");
    }
    TempDir dir;
    const RunResult missing =
        run_to_exit({BARRIER_GATE_BIN, "--check-config", dir.file("absent.json")}, dir.path());
    expect_exit(missing, 1);
    EXPECT_EQ(missing.err, "file not exist: " + dir.file("absent.json") + "\n");
    EXPECT_EQ(dir.read("exit_log.txt"), "");
}

}  // namespace
