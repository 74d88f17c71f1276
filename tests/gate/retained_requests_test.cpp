/*
 * Checks a memory of the one retained request taken last, kept in a state file so that the
 * broker's copy is not carried out twice. A retained request is taken unless it equals the one
 * kept or the last live one, and then becomes the one kept. A live request is noted without
 * replacing the one kept. Unlike a full history, an older request is taken again once a newer
 * retained one has replaced it. Each memory is loaded before use, and a restart is played by
 * building another on the same path.
 */
#include "gate/retained_requests.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

using Payload = gate::RetainedRequests::Payload;

Payload bytes(const std::string& text) {
    return Payload(text.begin(), text.end());
}

// One arrival of a request and whether it is taken.
struct Arrival {
    const char* payload;
    bool retained;
    bool taken;
};

class RetainedRequests : public testing::Test {
  protected:
    void expect_arrivals(gate::RetainedRequests& memory, const std::vector<Arrival>& arrivals) {
        for (const Arrival& a : arrivals) {
            // A live arrival is only reported to the memory; its expected result in the table is
            // not compared.
            if (!a.retained) {
                memory.take_live(bytes(a.payload));
                continue;
            }
            EXPECT_EQ(memory.take_retained(bytes(a.payload)), a.taken) << a.payload;
        }
    }

    testsupport::TempDir dir_;
    const std::string path_ = dir_.file("state.json");
};

TEST_F(RetainedRequests, ARetainedRequestIsTakenOnceAndANewerOneAgain) {
    gate::RetainedRequests memory(path_);
    memory.load();
    // The live red does not displace the kept green, so the fourth arrival is still refused. The
    // retained yellow does, so the last green counts as new.
    expect_arrivals(memory, {{"green", true, true},
                             {"green", true, false},
                             {"red", false, true},
                             {"green", true, false},
                             {"yellow", true, true},
                             {"yellow", true, false},
                             {"green", true, true}});
}

TEST_F(RetainedRequests, OnePublishedWhileSubscribedIsNotTakenAgainFromTheBroker) {
    gate::RetainedRequests memory(path_);
    memory.load();
    // It came as a plain message; then the broker sends its copy.
    expect_arrivals(memory, {{"green", false, true}, {"green", true, false}});
    // Which is now the one kept.
    gate::RetainedRequests after_restart(path_);
    after_restart.load();
    // Only the file can tell this new memory about green, so the refused copy must have been saved
    // as well.
    expect_arrivals(after_restart, {{"green", true, false}});
}

TEST_F(RetainedRequests, TheLastOneTakenIsKeptAcrossRestartsWhateverItsBytes) {
    // The length is given because the text starts with a zero byte; without it the string would
    // end there and be empty. The other bytes would need escaping, or be invalid, as plain JSON
    // text.
    const std::string binary("\x00\xff{\"\n", 5);
    {
        gate::RetainedRequests memory(path_);
        memory.load();
        EXPECT_TRUE(memory.take_retained(bytes(binary)));
    }
    gate::RetainedRequests memory(path_);
    memory.load();
    EXPECT_FALSE(memory.take_retained(bytes(binary)));
    EXPECT_TRUE(memory.take_retained(bytes("green")));
    // One hex pair for each byte: g is 67, r is 72, e is 65, n is 6e. Only the newest request is
    // in the file.
    EXPECT_EQ(dir_.read("state.json"), "{\"retained_control_request\":\"677265656e\"}\n");
}

TEST_F(RetainedRequests, AStateFileThatCannotBeReadIsIgnoredWithItsLine) {
    const struct {
        const char* content;
        const char* line;
    } cases[] = {
        {"{\"retained_control_request\": \"67",
         "state file PATH ignored: [json.exception.parse_error"},
        {"[]", "state file PATH ignored: not a state file"},
        {"{\"retained_control_request\": 1}", "state file PATH ignored: not a state file"},
        {"{\"retained_control_request\": \"6\"}", "state file PATH ignored: not a state file"},
        {"{\"retained_control_request\": \"zz\"}", "state file PATH ignored: not a state file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        dir_.write("state.json", c.content);
        testsupport::StreamCapture err(std::cerr);
        gate::RetainedRequests memory(path_);
        memory.load();
        std::string line = c.line;
        // PATH stands in for the temporary path, which is known only when the test runs.
        line.replace(line.find("PATH"), 4, path_);
        EXPECT_EQ(err.text().rfind(line, 0), 0U) << err.text();
        // Nothing was kept from the bad file, so even a first green is taken.
        EXPECT_TRUE(memory.take_retained(bytes("green")));
    }
}

TEST_F(RetainedRequests, AStateFileThatCannotBeWrittenIsNamedAndTheRequestStillRemembered) {
    gate::RetainedRequests memory(dir_.file("absent/state.json"));
    memory.load();
    // Starts after the load, so the text compared below is from the failed write alone.
    testsupport::StreamCapture err(std::cerr);
    EXPECT_TRUE(memory.take_retained(bytes("green")));
    EXPECT_EQ(err.text(), "state file " + dir_.file("absent/state.json") +
                              " not written: No such file or directory\n");
    // Remembered by this object only: with no file written, a new memory on this path would take
    // green again.
    EXPECT_FALSE(memory.take_retained(bytes("green")));
}

}  // namespace
