/*
 * Runs a program in a process group of its own, with its output on pipes. One reader thread per
 * pipe appends to a buffer under mutex_ and signals grown_, on which the waiting methods sleep, so
 * the child cannot stall on a full pipe while a test does something else. wait_exit reaps the
 * child once and keeps the result; the destructor kills what is left and joins the readers.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

void make_pipe(int fds[2]) {
    // Close-on-exec keeps the original descriptors out of executed programs; the copies made by
    // dup2 lack the flag and survive. A write end leaked into another child would keep a reader
    // from seeing the end of its pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

const char kJournalStream[] = "JOURNAL_STREAM=";

// Bounded because a descendant of the child may hold a pipe open after the child has ended.
constexpr std::chrono::seconds kOutputDrain{5};

// systemd's format for this variable is device and inode number, by which a program can recognise
// that its stream is the one named.
std::string journal_stream_of(int fd) {
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) {
        throw std::runtime_error("fstat of a pipe failed");
    }
    return kJournalStream + std::to_string(seen.st_dev) + ":" + std::to_string(seen.st_ino);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env_extra, ChildInput input,
                           ChildJournal journal) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    make_pipe(out_pipe);
    make_pipe(err_pipe);
    if (input == ChildInput::kPipe) {
        make_pipe(in_pipe);
    }

    // Arguments and environment are built before the fork, because another thread, such as the
    // reader of an earlier child, could hold the allocator's lock at that moment and the copy in
    // the new process would never be released.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        // The child's own stream replaces one that the test has inherited.
        if (journal == ChildJournal::kNone ||
            std::strncmp(*e, kJournalStream, sizeof kJournalStream - 1) != 0) {
            env_strings.emplace_back(*e);
        }
    }
    env_strings.insert(env_strings.end(), env_extra.begin(), env_extra.end());
    if (journal != ChildJournal::kNone) {
        env_strings.push_back(
            journal_stream_of(journal == ChildJournal::kStdout ? out_pipe[1] : err_pipe[1]));
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // These point into env_strings, which must not change from here until execve.
    std::vector<char*> envp;
    for (auto& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        const int in = in_pipe[0] >= 0 ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        // A blocked signal stays blocked across execve, so the mask inherited from the test is
        // emptied.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (in_pipe[0] >= 0) {
        ::close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
    // The parent has closed its write ends by now; otherwise the readers would never reach end of
    // file.
    out_reader_ = std::thread(&ChildProcess::collect, this, out_pipe[0], &out_);
    err_reader_ = std::thread(&ChildProcess::collect, this, err_pipe[0], &err_);
}

ChildProcess::~ChildProcess() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
    }
    // The child and then its group are killed before the joins, since a reader returns only when
    // its pipe has no writer left.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Anything the child started in its own process group goes too.
    ::kill(-pid_, SIGKILL);
    out_reader_.join();
    err_reader_.join();
}

void ChildProcess::collect(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
        // Read without the lock, so that other threads can look at the buffers while this one
        // waits for output.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        into->append(buf, static_cast<std::size_t>(n));
        grown_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted after the last append: once the count is 2, both buffers are final.
    ++closed_pipes_;
    grown_.notify_all();
}

bool ChildProcess::wait_output_closed(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return grown_.wait_for(lock, timeout, [&] { return closed_pipes_ == 2; });
}

void ChildProcess::send_signal(int sig) {
    ::kill(pid_, sig);
}

// A child that has ended makes the write fail with EPIPE; the SIGPIPE that
// comes with it, sent to this thread, is blocked meanwhile and then taken
// back, so that it cannot end the test program.
void ChildProcess::write_stdin(const std::string& text) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    std::size_t done = 0;
    // Starts positive so that the loop is entered. A write may take only part: if 4 of 10 bytes
    // go, the next call starts at byte 4.
    ssize_t n = 1;
    while (done < text.size() && n > 0) {
        n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // A zero wait takes a pending SIGPIPE and returns at once when there is none.
    const timespec at_once{};
    ::sigtimedwait(&pipe_signal, nullptr, &at_once);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (done < text.size()) {
        throw std::runtime_error("write to the child's standard input failed");
    }
}

// Searches the whole buffer, so text that came before the call counts too, and waiting twice for
// the same text does not wait for a second occurrence. A name other than "out" selects standard
// error.
bool ChildProcess::wait_for(const std::string& text, const std::string& buffer_name,
                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::string& buffer = buffer_name == "out" ? out_ : err_;
    return grown_.wait_for(lock, timeout, [&] { return buffer.find(text) != std::string::npos; });
}

bool ChildProcess::wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(text, "out", timeout);
}

bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(text, "err", timeout);
}

ExitResult ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    // Later calls return the stored result; the process id must not be waited for again.
    if (reaped_) {
        return result_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        // Tested after waitpid, so a child that has already ended is reported as such even with a
        // zero timeout. A child killed here normally has both timed_out and the signal SIGKILL in
        // its result.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            result_.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    // What it wrote before its end may still be on its way through the pipes.
    wait_output_closed(kOutputDrain);
    // Status 126 can mean that the working directory could not be entered, and 127 that the
    // program could not be executed.
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return result_;
}

std::string ChildProcess::stdout_text() {
    // The copy is made under the lock because a reader may be appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::stderr_text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

RunResult run_to_exit(const std::vector<std::string>& argv, const std::string& cwd,
                      std::chrono::milliseconds timeout) {
    ChildProcess child(argv, cwd);
    RunResult result;
    result.exit = child.wait_exit(timeout);
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

}  // namespace testsupport
