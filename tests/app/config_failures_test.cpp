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

// Every check of a start, nothing else: the same line and status a start
// would end with, or "configuration ok"; no exit log, no connection.
TEST(CommandOptions, CheckConfigRunsTheStartUpChecksOnly) {
    const std::string good = "{" + kBroker + R"(, "self_id": "c", "uart": "/nonexistent/tty",
        "report_topic": "r", "control_topic": "c", "barrier_num_map": [{"id": 1}]})";
    const struct {
        std::string content;  // empty: no such file
        int status;
        std::string out;
        std::string err;  // "PATH": the file's path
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
        {"", 1, "", "file not exist: PATH\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        const std::string path =
            c.content.empty() ? dir.file("absent.json") : dir.write("c.json", c.content);
        const RunResult r = run_to_exit({BARRIER_GATE_BIN, "--check-config", path}, dir.path());
        expect_exit(r, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, with_path(c.err, path));
        EXPECT_EQ(dir.read("exit_log.txt"), "");
    }
}

}  // namespace
