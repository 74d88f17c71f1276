// The simulator's end of the gate bus: a pseudo-terminal whose slave side is
// linked at a path for the controller to open, or a serial device. Owns its
// descriptors and the link; the destructor closes them and removes the link
// if it still names this terminal. One thread only.
#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "sim/clock.h"
#include "sim/frames.h"

namespace gatesim {

enum class Wake { kReadable, kDue, kSignal, kFailed };

class BusPort {
  public:
    // Opens a pseudo-terminal pair, puts the slave side in raw mode and links
    // it at `link_path`; a symbolic link already there (left by a run that was
    // killed) is replaced. The slave side stays open here too, so that the
    // controller may close and reopen it without a hang-up.
    // Failures: nullptr, with `error` naming what failed and why: openpty,
    // an existing file at `link_path` that is not a symbolic link, symlink.
    static std::unique_ptr<BusPort> open_linked(const std::string& link_path, std::string& error);

    // Opens a serial device; a terminal is put in raw mode, 8N1, with its speed
    // left as it was set (stty). Failures: nullptr, with `error` naming what
    // failed and why: open, tcsetattr.
    static std::unique_ptr<BusPort> open_device(const std::string& path, std::string& error);

    ~BusPort();
    BusPort(const BusPort&) = delete;
    BusPort& operator=(const BusPort&) = delete;

    // The path the controller opens: the link or the device.
    const std::string& path() const { return path_; }

    // Waits until bytes can be read, `until` has come (no limit without it),
    // or a signal arrives; `mask` is the signal mask in force while waiting.
    // kFailed (errno set) when ppoll fails.
    Wake wait(std::optional<TimePoint> until, const sigset_t& mask) const;

    // The bytes that have arrived, without waiting; empty when none.
    // Failures: nullopt, with `error` saying why: read failed, or the device
    // hung up.
    std::optional<Bytes> read_available(std::string& error);

    // Writes without waiting. Bytes that the line cannot take (nobody reads
    // the other side and its buffer is full) are lost, like bytes on a bus
    // that nobody listens to, with a line on standard error.
    void write_bytes(const Bytes& bytes);

  private:
    BusPort(int fd, int slave_fd, std::string path, std::string slave_name);

    int fd_;
    int slave_fd_;  // -1 for a device
    std::string path_;
    std::string slave_name_;  // empty for a device
};

}  // namespace gatesim
