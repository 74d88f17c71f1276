/*
 * Turns configuration texts and command lines into app::ServiceConfig, barrier maps and
 * app::ConfigSource, and pins the resulting values and the exact error texts. Most loading tests
 * append members to a document that is valid without them, so a refusal can only come from what
 * the case added. Tables of cases drive the larger tests, and each failed expectation prints its
 * input because the checks inside the loops do not stop the test. The last test goes one step
 * earlier, from argv to the text and colour that loading takes.
 */
#include "app/config_loading.h"

#include <gtest/gtest.h>

#include "app/config_load.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// A fragment without braces and without a leading comma, so it has to come first in the object.
const char* const kBrokerKeys = R"("mqtt_server_ip": "127.0.0.1", "mqtt_server_port": 1883,
    "mqtt_server_user": "gate", "mqtt_server_pwd": "secret")";
// Starts with a comma, so it can follow kBrokerKeys or any other member, but cannot open the
// object.
const char* const kControllerKeys = R"(, "self_id": "c1", "uart": "/dev/ttyGATE",
    "report_topic": "r", "control_topic": "c")";

// extra_members is pasted in right behind the last controller key, so it must be empty or begin
// with a comma, as in `, "mqtt_client_id": 7`.
app::ServiceConfig parse(const std::string& extra_members) {
    return app::load_config(
        {"{" + std::string(kBrokerKeys) + kControllerKeys + extra_members + "}", "red"});
}

// The port goes into the document unquoted, so "true" arrives as a JSON boolean and "1883.9" as a
// floating-point number, not as strings.
unsigned short parse_port(const std::string& port) {
    return app::load_config({R"({"mqtt_server_ip": "h", "mqtt_server_port": )" + port +
                                 R"(, "mqtt_server_user": "", "mqtt_server_pwd": "")" +
                                 kControllerKeys + "}",
                             "red"})
        .mqtt_port;
}

// The text of what load_config throws for `extra_members`; empty when it
// loads.
std::string refusal(const std::string& extra_members) {
    try {
        parse(extra_members);
    } catch (const std::exception& e) {
        // The return type copies the text into a std::string before the exception object, which
        // owns it, is destroyed.
        return e.what();
    }
    return "";
}

TEST(ParseConfig, HandsOnTheBrokerValuesTheDocumentAndTheColour) {
    // The ids are listed as 2, 1 and the expected map as 1, 2: the order of listing has no effect
    // on the result.
    const std::string text = "{" + std::string(kBrokerKeys) + kControllerKeys +
                             R"(, "barrier_num_map": [{"id": 2}, {"id": 1}]})";
    // The capital G has to survive, since the colour is handed on without changing its case.
    const app::ServiceConfig loaded = app::load_config({text, "Green"});
    EXPECT_EQ(loaded.mqtt_ip, "127.0.0.1");
    EXPECT_EQ(loaded.mqtt_port, 1883);
    EXPECT_EQ(loaded.mqtt_user, "gate");
    EXPECT_EQ(loaded.mqtt_pwd, "secret");
    EXPECT_EQ(loaded.init_light, "Green");
    EXPECT_EQ(loaded.config["self_id"], "c1");
    EXPECT_EQ(loaded.barrier_map, (app::BarrierMap{{1, "1"}, {2, "2"}}));
}

TEST(ParseConfig, ConvertsThePortLikeTheJsonLibrary) {
    EXPECT_EQ(parse_port("1883.9"), 1883);
    EXPECT_EQ(parse_port("true"), 1);
    // Above 65535 but still accepted, because dropping the fraction leaves 65535. In the next test
    // 65536.0 is refused, and so is 0.5, which would become 0.
    EXPECT_EQ(parse_port("65535.9"), 65535);
    EXPECT_EQ(parse_port("1"), 1);
}

// Checked on the number as it stands: narrowed first, 65536 would connect to
// port 0 and 70000 to 4464.
TEST(ParseConfig, RefusesAPortOutsideOneTo65535BeforeAnyNarrowing) {
    // The list mixes the JSON number kinds and false, since each is stored differently. Cut to 16
    // bits, both -1 and 18446744073709551615 would turn into 65535 and pass as a valid port.
    for (const char* port : {"0", "65536", "70000", "-1", "0.5", "-0.5", "65536.0", "-1.5", "1e10",
                             "false", "18446744073709551615", "-9223372036854775808"}) {
        try {
            parse_port(port);
            ADD_FAILURE() << "no error for " << port;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "mqtt_server_port must be from 1 to 65535") << port;
        }
    }
}

// A parse error quotes the text around it after "; last read:", which may be
// the password: that part is cut.
TEST(ParseConfig, AParseErrorNeverQuotesTheText) {
    // In the raw strings a backslash stays a backslash; the tab case uses an ordinary literal so
    // that a real tab lands in the document. The columns count from 1: the password's opening
    // quote is at 21, so the c behind the backslash and the tab are both at 25, and the text
    // without a closing quote ends at 28.
    const struct {
        std::string text;
        const char* what;
    } cases[] = {
        {R"({"mqtt_server_pwd": "se\cret"})",
         "[json.exception.parse_error.101] parse error at line 1, column 25: syntax error while "
         "parsing value - invalid string: forbidden character after backslash"},
        {"{\"mqtt_server_pwd\": \"sec\tret\"}",
         "[json.exception.parse_error.101] parse error at line 1, column 25: syntax error while "
         "parsing value - invalid string: control character U+0009 (HT) must be escaped to "
         "\\u0009 or \\t"},
        {R"({"mqtt_server_pwd": "secret)",
         "[json.exception.parse_error.101] parse error at line 1, column 28: syntax error while "
         "parsing value - invalid string: missing closing quote"},
    };
    for (const auto& c : cases) {
        try {
            app::load_config({c.text, "red"});
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.what);
            // Looks for "cret" and not the whole word, because the first case splits it as
            // se\cret.
            EXPECT_EQ(std::string(e.what()).find("cret"), std::string::npos);
        }
    }
}

// The parse names each member of the top-level object given more than once,
// once, in the order of its second listing, and keeps the last.
TEST(ParseConfig, NamesTheTopLevelMembersGivenMoreThanOnce) {
    // In the second case the members come as b, a, a, b, a. The second a is met before the second
    // b, which gives {"a", "b"}, and the third a adds nothing.
    const struct {
        const char* text;
        // The name with a zero byte needs the explicit length 2: built from the bare literal it
        // would end at the zero and equal "a", which is a different member in that case.
        std::vector<std::string> repeated;
    } cases[] = {
        {R"({"a": 1, "b": 2})", {}},
        {R"({"b": 1, "a": 1, "a": 2, "b": 2, "a": 3})", {"a", "b"}},
        {R"({"a\u0000": 1, "a": 2, "a\u0000": 3})", {std::string("a\0", 2)}},
        // Members of nested objects, and of objects in a top-level array.
        {R"({"m": [{"id": 1, "id": 2}], "o": {"x": 1, "x": 2}})", {}},
        {R"([{"a": 1, "a": 2}])", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> repeated;
        const json document = app::parse_config_document(c.text, &repeated);
        EXPECT_EQ(repeated, c.repeated) << c.text;
        // Collecting the repeated names must not change the document, so it has to equal the
        // library's own plain parse.
        EXPECT_EQ(document, json::parse(c.text)) << c.text;
    }
}

// Every key of the controller is checked before the service starts anything.
TEST(ParseConfig, ChecksTheControllersKeysWithTheirOwnTexts) {
    // A key that is absent is reported as null. The second case lacks both topics as well, yet the
    // error speaks of a number, so uart is reported ahead of them.
    const struct {
        std::string text;
        const char* what;
    } cases[] = {
        {"{" + std::string(kBrokerKeys) + "}",
         "[json.exception.type_error.302] type must be string, but is null"},
        {"{" + std::string(kBrokerKeys) + R"(, "self_id": "c1", "uart": 5})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {"{" + std::string(kBrokerKeys) + kControllerKeys + R"(, "max_resends": -1})",
         "max_resends must be from 0 to 1000000"},
        {"{" + std::string(kBrokerKeys) + kControllerKeys + R"(, "failsafe_after_s": 0})",
         "failsafe_after_s must be from 1 to 86400"},
    };
    for (const auto& c : cases) {
        try {
            app::load_config({c.text, "red"});
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::exception& e) {
            // Caught as std::exception because the table mixes the library's type errors with the
            // configuration's own range errors.
            EXPECT_STREQ(e.what(), c.what) << c.text;
        }
    }
}

TEST(ParseConfig, TakesAClientIdOfOneTo65535Bytes) {
    // An empty client_id in the result stands for "not given", by absence or by null. An explicit
    // empty string is refused below, so the two cannot be confused.
    EXPECT_EQ(parse("").client_id, "");
    EXPECT_EQ(parse(R"(, "mqtt_client_id": null)").client_id, "");
    EXPECT_EQ(parse(R"(, "mqtt_client_id": "gate-ctl-1")").client_id, "gate-ctl-1");
    // 65535 is the longest string that MQTT's two-byte length prefix can describe; one byte more
    // is refused below.
    EXPECT_EQ(parse(R"(, "mqtt_client_id": ")" + std::string(65535, 'x') + "\"").client_id.size(),
              65535U);
    for (const std::string& id : {std::string(), std::string(65536, 'x')}) {
        EXPECT_EQ(refusal(R"(, "mqtt_client_id": ")" + id + "\""),
                  "mqtt_client_id must be from 1 to 65535 bytes");
    }
    EXPECT_EQ(refusal(R"(, "mqtt_client_id": 7)"),
              "[json.exception.type_error.302] type must be string, but is number");
}

TEST(ParseConfig, TakesASubscriptionQosOfZeroOrOne) {
    // Absent and null both give the default of 1, and 1.9 loses its fraction like the port does.
    const struct {
        const char* members;
        int qos;
    } taken[] = {{"", 1},
                 {R"(, "mqtt_subscribe_qos": null)", 1},
                 {R"(, "mqtt_subscribe_qos": 0)", 0},
                 {R"(, "mqtt_subscribe_qos": 1.9)", 1}};
    for (const auto& c : taken) {
        EXPECT_EQ(parse(c.members).subscribe_qos, c.qos) << c.members;
    }
    for (const char* members : {R"(, "mqtt_subscribe_qos": 2)", R"(, "mqtt_subscribe_qos": -1)"}) {
        EXPECT_EQ(refusal(members), "mqtt_subscribe_qos must be 0 or 1") << members;
    }
    // A digit inside a string is not converted: the type is refused before the range matters.
    EXPECT_EQ(refusal(R"(, "mqtt_subscribe_qos": "0")"),
              "[json.exception.type_error.302] type must be number, but is string");
}

TEST(ParseConfig, RefusesTlsSettingsTheClientWouldRefuse) {
    testsupport::TempDir dir;
    // Holds only the opening line of a certificate. The last case loads with it, so loading does
    // not check that the contents form a usable certificate.
    const std::string pem = dir.write("a.pem", "-----BEGIN CERTIFICATE-----\n");
    const std::string absent = dir.file("absent.pem");
    // The third case breaks two rules, an unreadable key file and a key without a certificate, and
    // the unreadable file is what gets reported. In the "set without" texts the setting that is
    // present comes first and the absent one last.
    const struct {
        std::string members;
        // Empty where the members load, matching what refusal returns then.
        std::string what;
    } cases[] = {
        {R"(, "mqtt_tls_ca_file": ")" + absent + "\"",
         "mqtt_tls_ca_file: cannot read " + absent + ": No such file or directory"},
        {R"(, "mqtt_tls_ca_file": ")" + dir.path() + "\"",
         "mqtt_tls_ca_file: cannot read " + dir.path() + ": Is a directory"},
        {R"(, "mqtt_tls_ca_file": ")" + pem + R"(", "mqtt_tls_key_file": ")" + absent + "\"",
         "mqtt_tls_key_file: cannot read " + absent + ": No such file or directory"},
        {R"(, "mqtt_tls_ca_file": ")" + pem + R"(", "mqtt_tls_cert_file": ")" + pem + "\"",
         "mqtt_tls_cert_file: set without mqtt_tls_key_file"},
        {R"(, "mqtt_tls_ca_file": ")" + pem + R"(", "mqtt_tls_key_file": ")" + pem + "\"",
         "mqtt_tls_key_file: set without mqtt_tls_cert_file"},
        {R"(, "mqtt_tls_cert_file": ")" + pem + R"(", "mqtt_tls_key_file": ")" + pem + "\"",
         "mqtt_tls_cert_file: set without mqtt_tls_ca_file"},
        {R"(, "mqtt_tls_ca_file": ")" + pem + R"(", "mqtt_tls_cert_file": ")" + pem +
             R"(", "mqtt_tls_key_file": ")" + pem + "\"",
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.members), c.what) << c.members;
    }
}

TEST(BarrierMap, MissingOrNullMeansNoGates) {
    EXPECT_TRUE(parse("").barrier_map.empty());
    EXPECT_TRUE(parse(R"(, "barrier_num_map": null)").barrier_map.empty());
}

TEST(BarrierMap, BuildsKeysAndTextsFromEachIdAndNamesTheRepeatedOnes) {
    // The key is the id without its fraction, while the text keeps the number as given: 7.9
    // becomes {7, "7.9"} and true becomes {1, "true"}. When two ids share a key, the first text
    // stays: in the object case a's 2.5 is visited before b's 2, leaving "2.5". In the last case
    // 1.5 is the second listing of 1 and comes before the second 4, hence {1, 4}; the later 4 and
    // true add nothing.
    const struct {
        const char* value;
        app::BarrierMap map;
        // Holds the keys after the fraction is dropped, so 2 and 2.5 count as the same id.
        std::vector<int> repeated;
    } cases[] = {
        {R"([{"id": 5}, {"id": 5, "second": true}])", {{5, "5"}}, {5}},
        {R"([{"id": 7.9}])", {{7, "7.9"}}, {}},
        {R"([{"id": 3}, {"id": 1}, {"id": 2}])", {{1, "1"}, {2, "2"}, {3, "3"}}, {}},
        {R"([{"id": true}])", {{1, "true"}}, {}},
        {R"([{"id": 247.99}, {"id": 1}])", {{1, "1"}, {247, "247.99"}}, {}},
        {R"([])", {}, {}},
        // An object is visited by its member values, in ascending member name.
        {R"({"b": {"id": 2}, "a": {"id": 2.5}})", {{2, "2.5"}}, {2}},
        // Each repeated id once, in the order of its second listing.
        {R"([{"id": 4}, {"id": 1}, {"id": 1.5}, {"id": 4}, {"id": 4}, {"id": true}])",
         {{1, "1"}, {4, "4"}},
         {1, 4}},
    };
    for (const auto& c : cases) {
        std::vector<int> repeated;
        EXPECT_EQ(app::build_barrier_map(json::parse(c.value), &repeated), c.map) << c.value;
        EXPECT_EQ(repeated, c.repeated) << c.value;
    }
}

TEST(BarrierMap, RefusesIdsThatAreNotNumbersWithTheLibrarysTypeErrors) {
    // A null element ends in the same text as an object without an id. The bare 7 fails like [3]
    // does, because the library iterates over a lone value as if it were a single element.
    const struct {
        const char* value;
        const char* what;
    } cases[] = {
        {R"([{"id": "3"}])", "[json.exception.type_error.302] type must be number, but is string"},
        {R"([{"gate": 3}])", "[json.exception.type_error.302] type must be number, but is null"},
        {R"([null])", "[json.exception.type_error.302] type must be number, but is null"},
        {R"([3])",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "number"},
        {R"(7)",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "number"},
    };
    for (const auto& c : cases) {
        try {
            app::build_barrier_map(json::parse(c.value));
            ADD_FAILURE() << "no error for " << c.value;
        } catch (const json::exception& e) {
            EXPECT_STREQ(e.what(), c.what) << c.value;
        }
    }
}

// Narrowed first, 256 would go to the broadcast address 0 that every gate
// obeys, 300 to gate 44 and -1 to 255.
TEST(BarrierMap, RefusesAnIdOutsideTheGateAddressesBeforeAnyNarrowing) {
    // 4294967301 is 2^32 + 5 and would become gate 5 if cut to 32 bits; 2147483648.0 is one more
    // than a 32-bit int holds. The error repeats the number as the library writes it, so the ids
    // are spelled that way here, such as -1e+20.
    for (const char* id : {"0", "248", "255", "256", "300", "-1", "0.9", "-0.5", "248.0",
                           "4294967301", "2147483648.0", "-1e+20", "false"}) {
        try {
            // The valid id 1 comes first, so one bad entry refuses the whole map even after a good
            // one.
            app::build_barrier_map(json::parse(std::string(R"([{"id": 1}, {"id": )") + id + "}]"));
            ADD_FAILURE() << "no error for " << id;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(e.what(), std::string("barrier_num_map id must be from 1 to 247: ") + id);
        }
    }
}

class ConfigSourceArguments : public testing::Test {
  protected:
    // Takes the arguments by value because argv needs pointers to writable characters, and args
    // keeps those characters alive until the call is over.
    app::ConfigSource read(std::vector<std::string> args) {
        std::vector<char*> argv;
        // Must be a reference: a pointer into a per-iteration copy would dangle as soon as that
        // iteration ends.
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        const auto source = app::read_config_source(static_cast<int>(argv.size()), argv.data());
        EXPECT_TRUE(source.has_value());
        // The expectation above does not end the test, so an empty result falls back to a default
        // ConfigSource instead of throwing here.
        return source.value_or(app::ConfigSource{});
    }

    // Has to be declared before path_, whose initializer writes a file through it; members are
    // initialized in order of declaration.
    testsupport::TempDir dir_;
    const std::string path_ = dir_.write("config.json", "{}");
};

TEST_F(ConfigSourceArguments, TakesTheColourOnlyWhenItIsTheOneFurtherArgument) {
    // With two or more further arguments none is used, not even the first: the colour falls back
    // to red and nothing is printed. The "command: file" line appears only when a colour is taken,
    // and repeats it unchanged.
    const struct {
        std::vector<std::string> extra;
        const char* colour;
        const char* out;
    } cases[] = {
        {{}, "red", ""},
        {{"green"}, "green", "command: filegreen\n"},
        {{"Green"}, "Green", "command: fileGreen\n"},
        {{"green", "yellow"}, "red", ""},
        {{"green", "yellow", "blue"}, "red", ""},
    };
    for (const auto& c : cases) {
        // As in a real argv, the program name comes first and the path of the configuration file
        // second.
        std::vector<std::string> args = {"barrier-gate", path_};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Created before read runs, so that what read prints to std::cout is caught, and anew for
        // each case so that no output carries over.
        testsupport::StreamCapture out(std::cout);
        const app::ConfigSource source = read(args);
        EXPECT_EQ(source.init_light, c.colour);
        EXPECT_EQ(source.text, "{}");
        EXPECT_EQ(out.text(), c.out);
    }
}

}  // namespace
