// A program run as a child process for end-to-end tests: its standard output
// and standard error are collected by a reader thread, every wait is bounded,
// and the destructor kills and reaps whatever is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ExitResult {
    bool exited = false;     // ended through exit or a return from main
    int status = -1;         // exit status when exited
    int signal = 0;          // the signal that killed it otherwise
    bool timed_out = false;  // still running at the deadline (then killed)
};

// The child's standard input: empty (/dev/null), or a pipe that the test
// writes with write_stdin() and that closes with the object.
enum class ChildInput { kNone, kPipe };

// Which of the child's output pipes the environment variable JOURNAL_STREAM
// names ("DEVICE:INODE"), as systemd names the journal's stream socket.
enum class ChildJournal { kNone, kStdout, kStderr };

class ChildProcess {
  public:
    // Starts argv[0] (a path) with the arguments in `cwd`. `env_extra` entries
    // ("NAME=value") are added to the environment, then JOURNAL_STREAM as
    // `journal` says. Throws std::runtime_error.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env_extra = {},
                 ChildInput input = ChildInput::kNone, ChildJournal journal = ChildJournal::kNone);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send_signal(int sig);

    // Writes all of `text` to the child's standard input (ChildInput::kPipe).
    // Throws std::runtime_error when it cannot.
    void write_stdin(const std::string& text);

    // Waits until the collected output contains `text`; false at the deadline.
    bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout);
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);

    // Waits for the process to end, killing it at the deadline, and then
    // for what it wrote to be collected (up to 5 s, in case a
    // process it started holds its output open).
    ExitResult wait_exit(std::chrono::milliseconds timeout);

    // Waits until both output pipes have closed (normally just after the end
    // of the process); false at the deadline.
    bool wait_output_closed(std::chrono::milliseconds timeout);

    std::string stdout_text();
    std::string stderr_text();

  private:
    bool wait_for(const std::string& text, const std::string& buffer_name,
                  std::chrono::milliseconds timeout);
    void collect(int fd, std::string* into);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;  // the writing end of the pipe, with ChildInput::kPipe
    bool reaped_ = false;
    ExitResult result_;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string out_;       // guarded by mutex_
    std::string err_;       // guarded by mutex_
    int closed_pipes_ = 0;  // guarded by mutex_
    std::thread out_reader_;
    std::thread err_reader_;
};

// Runs a program to its end (killed after `timeout`) and returns how it ended
// with everything it wrote.
struct RunResult {
    ExitResult exit;
    std::string out;
    std::string err;
};
RunResult run_to_exit(const std::vector<std::string>& argv, const std::string& cwd,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testsupport
