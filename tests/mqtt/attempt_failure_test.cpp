// Why an attempt failed, from what the library said during it: its error
// lines as libmosquitto 2.0 logs them for the TLS faults, a refused CONNACK,
// and the result's text when it said nothing.
#include "mqtt_dataio/attempt_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mqtt_dataio::AttemptFailure;

const std::string kVerifyFailed =
    "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed";

// A line of the library's log with the verification's text, or a refused
// CONNACK's text.
struct Said {
    enum Kind { kLog, kRefused } kind;
    std::string text;
    std::string verify;
};

struct Case {
    const char* name;
    std::vector<Said> said;
    std::string reason;  // with "The connection was lost." as the result
};

TEST(AttemptFailure, TheFirstThingSaidDuringTheAttemptIsItsReason) {
    const Case cases[] = {
        {"an unknown CA: OpenSSL's reason and the verification's",
         {{Said::kLog, kVerifyFailed, "self-signed certificate in certificate chain"}},
         "certificate verify failed: self-signed certificate in certificate chain"},
        {"the wrong host name: the library's own check, before OpenSSL's line",
         {{Said::kLog, "Error: host name verification failed.", ""},
          {Said::kLog, kVerifyFailed, "unspecified certificate verification error"}},
         "host name verification failed."},
        {"a port that does not speak TLS",
         {{Said::kLog,
           "OpenSSL Error[0]: error:0A000126:SSL routines::unexpected eof while reading", ""}},
         "unexpected eof while reading"},
        {"a line of another form, as it is", {{Said::kLog, "Error in poll", ""}}, "Error in poll"},
        {"a refused CONNACK",
         {{Said::kRefused, "Connection Refused: not authorised.", ""}},
         "Connection Refused: not authorised."},
        {"nothing said: the result's text", {}, "The connection was lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttemptFailure failure;
        failure.begin();
        for (const Said& said : c.said) {
            if (said.kind == Said::kRefused) {
                failure.refused(said.text);
            } else {
                failure.library_error(said.text, said.verify);
            }
        }
        EXPECT_EQ(failure.reason("The connection was lost."), c.reason);
    }
}

TEST(AttemptFailure, OnlyWhatIsSaidDuringAnAttemptCounts) {
    AttemptFailure failure;
    failure.library_error("Error: before any attempt", "");
    EXPECT_EQ(failure.reason("Connection refused"), "Connection refused");

    failure.begin();
    failure.library_error("Error: host name verification failed.", "");
    failure.begin();  // the next attempt starts afresh
    EXPECT_EQ(failure.reason("Connection refused"), "Connection refused");

    failure.library_error("Error: host name verification failed.", "");
    failure.end();  // accepted: a later loss reads the result alone
    failure.library_error(kVerifyFailed, "");
    EXPECT_EQ(failure.reason("The connection was lost."), "The connection was lost.");
}

}  // namespace
