#include "app/config_loading.h"

#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

const char* const kBrokerKeys = R"("mqtt_server_ip": "127.0.0.1", "mqtt_server_port": 1883,
    "mqtt_server_user": "gate", "mqtt_server_pwd": "secret")";

app::ServiceConfig parse(const std::string& extra_members) {
    return app::parse_config({"{" + std::string(kBrokerKeys) + extra_members + "}", "red"});
}

unsigned short parse_port(const std::string& port) {
    return app::parse_config({R"({"mqtt_server_ip": "h", "mqtt_server_port": )" + port +
                                  R"(, "mqtt_server_user": "", "mqtt_server_pwd": ""})",
                              "red"})
        .mqtt_port;
}

TEST(ParseConfig, HandsOnTheBrokerValuesTheDocumentAndTheColour) {
    const std::string text = "{" + std::string(kBrokerKeys) +
                             R"(, "barrier_num_map": [{"id": 2}, {"id": 1}], "self_id": "c1"})";
    const app::ServiceConfig loaded = app::parse_config({text, "Green"});
    EXPECT_EQ(loaded.mqtt_ip, "127.0.0.1");
    EXPECT_EQ(loaded.mqtt_port, 1883);
    EXPECT_EQ(loaded.mqtt_user, "gate");
    EXPECT_EQ(loaded.mqtt_pwd, "secret");
    EXPECT_EQ(loaded.init_light, "Green");
    EXPECT_EQ(loaded.config["self_id"], "c1");
    EXPECT_EQ(loaded.barrier_map, (app::BarrierMap{{1, "1"}, {2, "2"}}));
}

TEST(ParseConfig, ConvertsThePortLikeTheJsonLibrary) {
    EXPECT_EQ(app::parse_config({R"({"mqtt_server_ip": "h", "mqtt_server_port": 1883.9,
        "mqtt_server_user": "", "mqtt_server_pwd": ""})",
                                 "red"})
                  .mqtt_port,
              1883);
    EXPECT_EQ(app::parse_config({R"({"mqtt_server_ip": "h", "mqtt_server_port": true,
        "mqtt_server_user": "", "mqtt_server_pwd": ""})",
                                 "red"})
                  .mqtt_port,
              1);
}

// The library's own conversion of such values is undefined behaviour.
TEST(ParseConfig, RefusesAFloatingPointPortBeyondSixteenBits) {
    EXPECT_EQ(parse_port("65535.9"), 65535);
    EXPECT_EQ(parse_port("-0.5"), 0);
    for (const char* port : {"65536.0", "-1.5", "1e10"}) {
        try {
            parse_port(port);
            ADD_FAILURE() << "no error for " << port;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()).rfind("mqtt_server_port out of range: ", 0), 0U)
                << e.what();
        }
    }
}

TEST(BarrierMap, MissingOrNullMeansNoGates) {
    EXPECT_TRUE(parse("").barrier_map.empty());
    EXPECT_TRUE(parse(R"(, "barrier_num_map": null)").barrier_map.empty());
}

TEST(BarrierMap, BuildsKeysAndTextsFromEachId) {
    const struct {
        const char* value;
        app::BarrierMap map;
    } cases[] = {
        {R"([{"id": 5}, {"id": 5, "second": true}])", {{5, "5"}}},
        {R"([{"id": 7.9}])", {{7, "7.9"}}},
        {R"([{"id": 3}, {"id": 1}, {"id": 2}])", {{1, "1"}, {2, "2"}, {3, "3"}}},
        {R"([{"id": true}, {"id": false}])", {{0, "false"}, {1, "true"}}},
        {R"([{"id": -2.5}])", {{-2, "-2.5"}}},
        {R"([{"id": 4294967301}])", {{5, "4294967301"}}},
        {R"([])", {}},
        // An object is visited by its member values, in ascending member name.
        {R"({"b": {"id": 2}, "a": {"id": 2.5}})", {{2, "2.5"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::build_barrier_map(json::parse(c.value)), c.map) << c.value;
    }
}

TEST(BarrierMap, RefusesIdsThatAreNotNumbersWithTheLibrarysTypeErrors) {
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

TEST(BarrierMap, RefusesAFloatingPointIdBeyondAnInt) {
    EXPECT_EQ(app::build_barrier_map(json::parse(R"([{"id": 2147483647.5}])")),
              (app::BarrierMap{{2147483647, "2147483647.5"}}));
    for (const char* value : {R"([{"id": 2147483648.0}])", R"([{"id": -1e20}])"}) {
        EXPECT_THROW(app::build_barrier_map(json::parse(value)), std::out_of_range) << value;
    }
}

class ConfigSourceArguments : public testing::Test {
  protected:
    app::ConfigSource read(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        const auto source = app::read_config_source(static_cast<int>(argv.size()), argv.data());
        EXPECT_TRUE(source.has_value());
        return source.value_or(app::ConfigSource{});
    }

    testsupport::TempDir dir_;
    const std::string path_ = dir_.write("config.json", "{}");
};

TEST_F(ConfigSourceArguments, TakesTheColourOnlyWhenItIsTheOneFurtherArgument) {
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
        std::vector<std::string> args = {"barrier-gate", path_};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        testsupport::StreamCapture out(std::cout);
        const app::ConfigSource source = read(args);
        EXPECT_EQ(source.init_light, c.colour);
        EXPECT_EQ(source.text, "{}");
        EXPECT_EQ(out.text(), c.out);
    }
}

}  // namespace
