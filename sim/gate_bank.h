// The barriers of the simulated gates and the status code each one reports for
// a colour command. A colour commanded after a different one (or first of all)
// sets the barrier moving; the same colour again finds it settled:
//   green (1):  opening (2), then opened (3)
//   yellow (2): stopping (8), then studdy (9): the barrier halts where it is
//   red (3):    closing (4), then closed (5)
//   0 or any other value: initilized (1), no colour, the gate idles as after
//   power-up
// A gate power cycled forgets its colour: it holds 0 and its next command
// finds it idle, as after power-up.
// Owns the last command of every address; one thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace gatesim {

namespace colour {
constexpr std::uint16_t kGreen = 1;
constexpr std::uint16_t kYellow = 2;
constexpr std::uint16_t kRed = 3;
}  // namespace colour

// Gate status codes, numbered as the controller reads them.
namespace status {
constexpr std::uint16_t kInitilized = 1;
constexpr std::uint16_t kOpening = 2;
constexpr std::uint16_t kOpened = 3;
constexpr std::uint16_t kClosing = 4;
constexpr std::uint16_t kClosed = 5;
constexpr std::uint16_t kStopping = 8;
constexpr std::uint16_t kStuddy = 9;
}  // namespace status

class GateBank {
  public:
    // Applies `value` to the gate at `address` and returns the status code of
    // its reply.
    std::uint16_t command(unsigned char address, std::uint16_t value);

    // The value the gate at `address` holds: its last command, 0 before any.
    std::uint16_t value(unsigned char address) const;

    // The status code it reports without a new command: settled on the value
    // it holds.
    std::uint16_t settled_status(unsigned char address) const;

    // Power cycled: the gate holds no command any more.
    void forget(unsigned char address);

  private:
    std::array<std::optional<std::uint16_t>, 256> last_value_{};
};

}  // namespace gatesim
