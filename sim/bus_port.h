// The simulator's end of the gate bus: a pseudo-terminal whose slave side is
// linked at a path for the controller to open, or a serial device. A linked
// bus can be unplugged and plugged in again, on a new terminal linked at the
// same path. Owns its descriptors and the link; the destructor closes them and
// removes the link if it still names this terminal. One thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/clock.h"
#include "sim/frames.h"

namespace gatesim {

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

    // The descriptor to poll; -1 while unplugged.
    int fd() const { return fd_; }
    bool plugged() const { return fd_ >= 0; }
    // True for a linked pseudo-terminal, false for a device.
    bool linked() const { return linked_; }

    // At most `most` of the bytes that have arrived, without waiting; empty
    // when none. Failures: nullopt, with `error` saying why: read failed, or
    // the device hung up.
    std::optional<Bytes> read_available(std::size_t most, std::string& error);

    // Closes the terminal, so that the controller's side hangs up (poll
    // reports POLLHUP, read returns 0, write fails with EIO), and removes the
    // link if it still names this terminal. Meant for a linked bus: a device
    // is closed for good.
    void unplug();

    // Linked and unplugged only: a new terminal, linked at the same path.
    // Failures as open_linked; the bus stays unplugged then.
    bool plug_in(std::string& error);

    // Writes without waiting. Bytes that the line cannot take (nobody reads
    // the other side and its buffer is full) are lost, like bytes on a bus
    // that nobody listens to, with a line on standard error. Unplugged, they
    // go nowhere.
    void write_bytes(const Bytes& bytes);

  private:
    BusPort(int fd, std::string path, bool linked);
    void close_descriptors();

    int fd_;
    int slave_fd_ = -1;  // -1 for a device
    std::string path_;
    bool linked_;
    std::string slave_name_;  // the terminal linked; empty for a device
};

}  // namespace gatesim
