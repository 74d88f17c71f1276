// The broker password from "mqtt_server_pwd_file": the files the built binary
// takes and refuses, through --check-config and a start, and the password that
// is read from each file it takes. The password never appears in any output.
#include "app/password_file.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::run_to_exit;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kPassword = "s3cret pass\tword";
// The configuration's place, beside which a relative path is looked up; the
// tests run in the directory above it and name it by this relative path.
const char kConfig[] = "etc/config.json";

// `text` with every "DIR" replaced by `dir`.
std::string with_dir(std::string text, const std::string& dir) {
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
        text.replace(at, 3, dir);
        at += dir.size();
    }
    return text;
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The password file `name` in the configuration's directory.
std::function<void(const std::string&)> beside(const std::string& name, const std::string& content,
                                               mode_t mode = 0640) {
    return [=](const std::string& dir) { write_file(dir + "/etc/" + name, content, mode); };
}

// A configuration with every required key but the password; `members` after
// them.
std::string config_with(const std::string& members) {
    return R"({"mqtt_server_ip": "127.0.0.1", "mqtt_server_port": 1883,
        "mqtt_server_user": "gate", "self_id": "c", "uart": "/nonexistent/tty",
        "report_topic": "t/status", "control_topic": "t/control", )" +
           members + "}";
}

const char kFileKey[] = R"("mqtt_server_pwd_file": "pw")";

struct FileCase {
    const char* name;
    std::string members;  // the password keys, "DIR" being the directory
    std::function<void(const std::string& dir)> make;
    bool credentials;        // CREDENTIALS_DIRECTORY=DIR/creds
    std::string password;    // the password read; empty: refused
    std::string what;        // after "catch exception: "; "DIR" is the directory
    std::string check = {};  // --check-config's text in place of `what`, when it has its own
    // --check-config's warnings about a file it takes, "DIR" being the directory
    std::string warnings = {};
};

std::vector<FileCase> file_cases() {
    const auto nothing = [](const std::string&) {};
    return {
        {"a line with \\n", kFileKey, beside("pw", kPassword + "\n"), false, kPassword, ""},
        {"a line with \\r\\n", kFileKey, beside("pw", kPassword + "\r\n"), false, kPassword, ""},
        {"no line end", kFileKey, beside("pw", kPassword, 0600), false, kPassword, ""},
        // Taken as they are, with a warning from --check-config.
        {"a \\r within the line", kFileKey, beside("pw", "a\rb\r"), false, "a\rb\r", "", "",
         "mqtt_server_pwd_file etc/pw holds a carriage return\n"},
        {"a lone \\r, then \\n", kFileKey, beside("pw", kPassword + "\r\r\n"), false,
         kPassword + "\r", "", "", "mqtt_server_pwd_file etc/pw holds a carriage return\n"},
        {"a byte order mark", kFileKey, beside("pw", "\xef\xbb\xbf" + kPassword + "\n"), false,
         "\xef\xbb\xbf" + kPassword, "", "",
         "mqtt_server_pwd_file etc/pw starts with a byte order mark\n"},
        {"both, in CREDENTIALS_DIRECTORY", kFileKey,
         [](const std::string& dir) {
             ASSERT_EQ(::mkdir((dir + "/creds").c_str(), 0700), 0);
             write_file(dir + "/creds/pw", "\xef\xbb\xbf" + kPassword + "\r", 0400);
         },
         true, "\xef\xbb\xbf" + kPassword + "\r", "", "",
         "mqtt_server_pwd_file DIR/creds/pw starts with a byte order mark\n"
         "mqtt_server_pwd_file DIR/creds/pw holds a carriage return\n"},
        {"a NUL byte in a further line", kFileKey,
         beside("pw", kPassword + std::string("\n\0\r", 3)), false, kPassword, ""},
        {"further lines ignored", kFileKey, beside("pw", kPassword + "\nother\r\n\nlast"), false,
         kPassword, ""},
        {"4096 bytes", kFileKey,
         beside("pw", kPassword + "\n" + std::string(4095 - kPassword.size(), 'x')), false,
         kPassword, ""},
        {"mqtt_server_pwd null", R"("mqtt_server_pwd": null, )" + std::string(kFileKey),
         beside("pw", kPassword), false, kPassword, ""},
        {"an absolute path", R"("mqtt_server_pwd_file": "DIR/etc/pw")", beside("pw", kPassword),
         true, kPassword, ""},
        {"relative, in CREDENTIALS_DIRECTORY", kFileKey,
         [](const std::string& dir) {
             ASSERT_EQ(::mkdir((dir + "/creds").c_str(), 0700), 0);
             write_file(dir + "/creds/pw", kPassword, 0400);
             write_file(dir + "/etc/pw", "the other one", 0600);
         },
         true, kPassword, ""},
        {"relative, beside the configuration, not in the working directory", kFileKey,
         [](const std::string& dir) {
             write_file(dir + "/etc/pw", kPassword, 0600);
             write_file(dir + "/pw", "the other one", 0600);
         },
         false, kPassword, ""},
        {"in a directory beside the configuration", R"("mqtt_server_pwd_file": "secrets/pw")",
         [](const std::string& dir) {
             ASSERT_EQ(::mkdir((dir + "/etc/secrets").c_str(), 0750), 0);
             write_file(dir + "/etc/secrets/pw", kPassword, 0600);
         },
         false, kPassword, ""},
        {"an empty path is not set", R"("mqtt_server_pwd": "p", "mqtt_server_pwd_file": "")",
         nothing, false, "", ""},
        {"empty", kFileKey, beside("pw", ""), false, "", "mqtt_server_pwd_file etc/pw is empty"},
        // The library would cut the password at its NUL byte.
        {"a NUL byte in the first line", kFileKey, beside("pw", std::string("s3c\0ret\n", 8)),
         false, "", "mqtt_server_pwd_file etc/pw holds a NUL byte"},
        {"a NUL byte alone", kFileKey, beside("pw", std::string(1, '\0')), false, "",
         "mqtt_server_pwd_file etc/pw holds a NUL byte"},
        {"a control byte in the path", R"("mqtt_server_pwd_file": "p\nw")", nothing, false, "",
         "mqtt_server_pwd_file etc/p\\x0aw does not exist"},
        {"an empty first line", kFileKey, beside("pw", "\r\n" + kPassword), false, "",
         "mqtt_server_pwd_file etc/pw starts with an empty line"},
        {"4097 bytes", kFileKey,
         beside("pw", kPassword + "\n" + std::string(4096 - kPassword.size(), 'x')), false, "",
         "mqtt_server_pwd_file etc/pw is too large (4097 bytes, at most 4096)"},
        {"mode 0604", kFileKey, beside("pw", kPassword, 0604), false, "",
         "mqtt_server_pwd_file etc/pw is readable by others"},
        {"mode 0644", kFileKey, beside("pw", kPassword, 0644), false, "",
         "mqtt_server_pwd_file etc/pw is readable by others"},
        {"a directory", kFileKey,
         [](const std::string& dir) { ASSERT_EQ(::mkdir((dir + "/etc/pw").c_str(), 0700), 0); },
         false, "", "mqtt_server_pwd_file etc/pw is not a regular file"},
        {"a FIFO", kFileKey,
         [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/etc/pw").c_str(), 0600), 0); },
         false, "", "mqtt_server_pwd_file etc/pw is not a regular file"},
        {"missing", kFileKey, nothing, false, "", "mqtt_server_pwd_file etc/pw does not exist"},
        {"missing from CREDENTIALS_DIRECTORY, beside the configuration", kFileKey,
         beside("pw", kPassword), true, "", "mqtt_server_pwd_file DIR/creds/pw does not exist"},
        {"a .. component", R"("mqtt_server_pwd_file": "../etc/pw")", beside("pw", kPassword), false,
         "", "mqtt_server_pwd_file must not contain .."},
        {"an absolute path through ..", R"("mqtt_server_pwd_file": "DIR/etc/../etc/pw")",
         beside("pw", kPassword), false, "", "mqtt_server_pwd_file must not contain .."},
        {"both keys set", R"("mqtt_server_pwd": "p", )" + std::string(kFileKey),
         beside("pw", kPassword), false, "",
         "mqtt_server_pwd and mqtt_server_pwd_file are both set"},
        {"neither key set", R"("mqtt_tls_ca_file": null)", nothing, false, "",
         "[json.exception.type_error.302] type must be string, but is null",
         "mqtt_server_pwd is missing (a string is required)"},
        {"mqtt_server_pwd null, no file", R"("mqtt_server_pwd": null, "mqtt_server_pwd_file": "")",
         nothing, false, "", "[json.exception.type_error.302] type must be string, but is null",
         "mqtt_server_pwd: [json.exception.type_error.302] type must be string, but is null"},
    };
}

void expect_exit(const RunResult& r, int status) {
    ASSERT_TRUE(r.exit.exited) << "signal " << r.exit.signal << (r.exit.timed_out ? " (hung)" : "");
    EXPECT_EQ(r.exit.status, status);
}

// Runs the binary in `dir` with `args`, CREDENTIALS_DIRECTORY set to
// DIR/creds or not set at all.
RunResult run(const std::string& dir, bool credentials, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "CREDENTIALS_DIRECTORY"};
    if (credentials) {
        argv.push_back("CREDENTIALS_DIRECTORY=" + dir + "/creds");
    }
    argv.push_back(BARRIER_GATE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_exit(argv, dir);
}

// The password read in this process, as the start-up reads it.
std::string read_here(const std::string& configured, const std::string& dir, bool credentials) {
    const std::string credentials_directory = dir + "/creds";
    return app::read_password_file(app::password_file_path(
        configured, dir + "/" + kConfig, credentials ? credentials_directory.c_str() : nullptr));
}

// A file that is taken gives its first line as the password; one that is
// refused stops --check-config and a start alike with status 255 and its
// line, before anything connects.
TEST(PasswordFile, TakesTheFirstLineOfAFileOnlyItsOwnerAndGroupCanRead) {
    for (const FileCase& c : file_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("etc").c_str(), 0755), 0);
        c.make(dir.path());
        const std::string members = with_dir(c.members, dir.path());
        dir.write(kConfig, config_with(members));
        const RunResult check = run(dir.path(), c.credentials, {"--check-config", kConfig});
        expect_exit(check, c.what.empty() ? 0 : 255);
        const std::string what = with_dir(c.what, dir.path());
        if (c.what.empty()) {
            EXPECT_EQ(check.out, "configuration ok\n");
            EXPECT_EQ(check.err, with_dir(c.warnings, dir.path()));
        } else {
            EXPECT_EQ(check.out, "");
            EXPECT_EQ(check.err, "catch exception: " + (c.check.empty() ? what : c.check) + "\n");
            const RunResult start = run(dir.path(), c.credentials, {kConfig});
            expect_exit(start, 255);
            EXPECT_EQ(start.out, "");
            EXPECT_EQ(start.err, "catch exception: " + what + "\n");
            EXPECT_EQ(dir.read("exit_log.txt"), "Program exited normally.\n");
        }
        EXPECT_EQ((check.out + check.err + dir.read("exit_log.txt")).find(kPassword),
                  std::string::npos);
        if (!c.password.empty()) {
            const nlohmann::json configured = nlohmann::json::parse("{" + members + "}");
            EXPECT_EQ(read_here(configured["mqtt_server_pwd_file"], dir.path(), c.credentials),
                      c.password);
        }
    }
}

// Root reads any file: a file the service's user cannot read, checked as an
// unprivileged user.
TEST(PasswordFile, RefusesAFileThatCannotBeRead) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("etc").c_str(), 0755), 0);
    write_file(dir.file("etc/pw"), kPassword, 0600);
    write_file(dir.file(kConfig), config_with(kFileKey), 0644);
    const RunResult r = run_to_exit({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", BARRIER_GATE_BIN, "--check-config", kConfig},
                                    dir.path());
    expect_exit(r, 255);
    EXPECT_EQ(r.err,
              "catch exception: mqtt_server_pwd_file etc/pw cannot be read: Permission "
              "denied\n");
}

}  // namespace
