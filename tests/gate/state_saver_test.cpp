// The state saver on a real directory: its thread writes the newest record
// offered, a finish waits for the last try, and a write that fails is named
// once and tried again until it succeeds.
#include "gate/state_saver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

gate::RequestHistory history_of(const std::vector<std::string>& payloads) {
    gate::RequestHistory history;
    for (const std::string& payload : payloads) {
        history.accepted(gate::request_digest(tools::Bytes(payload.begin(), payload.end())));
    }
    return history;
}

// Waits, bounded, until `path` exists.
bool appears(const std::string& path, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct stat seen {};
    while (::stat(path.c_str(), &seen) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(StateSaver, AFinishWaitsForTheNewestRecordOffered) {
    testsupport::TempDir dir;
    const gate::RequestHistory newest = history_of({"green", "red", "yellow"});
    {
        gate::StateSaver saver(dir.file("state.json"));
        saver.offer(history_of({"green"}));
        saver.offer(history_of({"green", "red"}));
        saver.offer(newest);
        saver.finish();
        EXPECT_EQ(dir.read("state.json"), newest.to_state());
        EXPECT_EQ(saver.load().to_state(), newest.to_state());
    }
    EXPECT_EQ(::access(dir.file("state.json.tmp").c_str(), F_OK), -1);
}

TEST(StateSaver, AFailedWriteIsNamedOnceAndTriedAgainUntilItSucceeds) {
    testsupport::TempDir dir;
    dir.write("blocker", "a file where the directory should be");
    const std::string path = dir.file("blocker/state.json");
    const gate::RequestHistory record = history_of({"green", "red"});
    testsupport::StreamCapture out(std::cout);
    testsupport::StreamCapture err(std::cerr);
    gate::StateSaver saver(path);
    saver.offer(record);
    // Its own try, perhaps, and the finish's: both fail alike.
    saver.finish();
    saver.finish();
    EXPECT_EQ(err.text(), "state file " + path + " not written: Not a directory\n");
    EXPECT_EQ(out.text(), "");

    ASSERT_EQ(::unlink(dir.file("blocker").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("blocker").c_str(), 0700), 0);
    ASSERT_TRUE(appears(path, std::chrono::seconds(60)));
    saver.finish();  // after the try that wrote it, and its line
    EXPECT_EQ(dir.read("blocker/state.json"), record.to_state());
    EXPECT_EQ(out.text(), "state file " + path + " written again\n");
    EXPECT_EQ(err.text(), "state file " + path + " not written: Not a directory\n");
}

}  // namespace
