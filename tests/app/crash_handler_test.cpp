// The crash handler on a thread that overflows its stack: with the alternate
// signal stack that every thread of the service gives itself, the handler
// still runs and leaves both exit-log lines; without one it cannot run.
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/exit_log.h"
#include "app/signals.h"
#include "support/temp_dir.h"
#include "tools/signal_stack.h"

namespace {

volatile int g_deepest = INT_MAX;

[[gnu::noinline]] int overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_deepest) {
        return frame[0];
    }
    return overflow(depth + 1) + frame[0];
}

// In the death test's child: the service's signal handling, then a thread
// that overflows its stack.
void crash_on_a_thread(const std::string& dir, bool alternate_stack) {
    if (::chdir(dir.c_str()) != 0) {
        std::_Exit(100);
    }
    app::install_signal_handling();
    std::thread([alternate_stack] {
        if (alternate_stack) {
            tools::use_alternate_signal_stack();
        }
        overflow(0);
    }).join();
    std::_Exit(101);
}

// The "fast" death tests fork this process, which has no other thread then,
// so the child writes in the parent's directory.
class CrashHandler : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    testsupport::TempDir dir_;
};

TEST_F(CrashHandler, AStackOverflowOnAThreadWithItsAlternateStackLeavesBothLines) {
    EXPECT_EXIT(crash_on_a_thread(dir_.path(), true), testing::ExitedWithCode(SIGSEGV), "");
    EXPECT_EQ(dir_.read("exit_log.txt"),
              "Program exited due to signal: 11\nProgram exited normally.\n");
}

#ifndef BARRIER_GATE_SANITIZED
// The sanitizers give every thread an alternate stack of their own.
TEST_F(CrashHandler, WithoutAnAlternateStackTheThreadDiesWithoutALine) {
    EXPECT_EXIT(crash_on_a_thread(dir_.path(), false), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(dir_.read("exit_log.txt"), "");
}
#endif

}  // namespace
