/*
 * Checks the serial port class at three levels: the termios values it computes, what a terminal
 * device reports after they are applied, and the bytes that pass through. Most port tests open the
 * slave side of a pseudo-terminal by its path and use the other side as the bus, so no hardware is
 * needed. Failures are provoked with a plain file, /dev/full and a missing path, and the exact
 * text on standard error is compared. The last tests follow the descriptor itself, including
 * number 0 and its closing by the destructor.
 */
#include "uart/uart.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::FdCapture;
using testsupport::PtyPair;

// What must come through the bus, awaited as long as a loaded machine needs.
constexpr std::chrono::milliseconds kPatience{30000};

// The first four fields are the arguments of uart_settings, in its order; the others are what the
// termios must then hold.
struct SettingsCase {
    unsigned long speed;
    int bits;
    char parity;
    int stop;
    speed_t expected_speed;
    tcflag_t expected_size;
    tcflag_t expected_parity;
    tcflag_t expected_iflag;
    bool two_stop_bits;
};

TEST(UartSettings, BuildsTheTableOfSettings) {
    // Values outside the supported ones fall back instead of failing: speeds 1200, 2400 and 12345
    // give 9600, lower-case parity letters give no parity, and 0 or 3 stop bits give one.
    const SettingsCase cases[] = {
        {9600, 8, 'N', 1, B9600, CS8, 0, 0, false},
        {1200, 8, 'N', 1, B9600, CS8, 0, 0, false},
        {2400, 8, 'N', 1, B9600, CS8, 0, 0, false},
        {12345, 8, 'N', 1, B9600, CS8, 0, 0, false},
        {4800, 7, 'N', 1, B4800, CS7, 0, 0, false},
        {19200, 6, 'N', 1, B19200, CS5, 0, 0, false},
        {115200, 8, 'O', 1, B115200, CS8, PARENB | PARODD, INPCK, false},
        {57600, 8, 'E', 1, B57600, CS8, PARENB, INPCK, false},
        {9600, 8, 'e', 1, B9600, CS8, 0, 0, false},
        {9600, 8, 'o', 1, B9600, CS8, 0, 0, false},
        {9600, 8, 'N', 2, B9600, CS8, 0, 0, true},
        {9600, 8, 'N', 0, B9600, CS8, 0, 0, false},
        {9600, 8, 'N', 3, B9600, CS8, 0, 0, false},
        {4000000, 8, 'N', 1, B4000000, CS8, 0, 0, false},
        {1152000, 8, 'N', 1, B1152000, CS8, 0, 0, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.bits << c.parity << c.stop);
        const termios s = kelvo::uart_settings(c.speed, c.bits, c.parity, c.stop);
        EXPECT_EQ(cfgetispeed(&s), c.expected_speed);
        EXPECT_EQ(cfgetospeed(&s), c.expected_speed);
        // Each group of c_cflag bits is masked out and compared alone, so a failure names the
        // setting that is off.
        EXPECT_EQ(s.c_cflag & CSIZE, c.expected_size);
        EXPECT_EQ(s.c_cflag & (PARENB | PARODD), c.expected_parity);
        EXPECT_EQ((s.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ(s.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(s.c_iflag, c.expected_iflag);
        EXPECT_EQ(s.c_oflag, 0U);
        EXPECT_EQ(s.c_lflag, 0U);
        EXPECT_EQ(s.c_line, 0);
        for (unsigned i = 0; i < NCCS; ++i) {
            // VTIME counts tenths of a second: with VMIN at 0, a blocking read gives up after half
            // a second without a byte.
            const cc_t expected = i == VTIME ? 5 : 0;
            EXPECT_EQ(s.c_cc[i], expected) << "c_cc[" << i << "]";
        }
    }
}

TEST(Uart, SetOptOnAPseudoTerminalAppliesWhatItKeeps) {
    PtyPair bus;
    // Start from settings the port must drop: canonical mode and echo.
    termios cooked;
    tcgetattr(bus.slave_fd(), &cooked);
    cooked.c_lflag |= ICANON | ECHO;
    cfsetspeed(&cooked, B38400);
    tcsetattr(bus.slave_fd(), TCSANOW, &cooked);

    // Terminal settings belong to the device and not to a descriptor, so the port opened here by
    // path starts with the cooked ones set above.
    kelvo::Uart port(bus.slave_path().c_str());
    ASSERT_GE(port.getFd(), 0);
    EXPECT_EQ(port.setOpt(9600, 8, 'N', 1), 0);

    termios applied;
    // Read back from the device, because tcsetattr already reports success when it could make any
    // one of the changes.
    ASSERT_EQ(tcgetattr(port.getFd(), &applied), 0);
    EXPECT_EQ(cfgetispeed(&applied), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B9600));
    EXPECT_TRUE(applied.c_cflag & CLOCAL);
    EXPECT_TRUE(applied.c_cflag & CREAD);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(applied.c_oflag & OPOST, 0U);
    EXPECT_EQ(applied.c_cc[VMIN], 0);
    EXPECT_EQ(applied.c_cc[VTIME], 5);
    // The open flags are cleared so that reads and writes block; the
    // descriptor stays closed on exec.
    EXPECT_EQ(fcntl(port.getFd(), F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec is a descriptor flag, separate from the status flags read with F_GETFL, so
    // clearing those must not lose it.
    EXPECT_EQ(fcntl(port.getFd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(Uart, ReadNeverWaitsAndWriteReachesTheOtherSide) {
    PtyPair bus;
    kelvo::Uart port(bus.slave_path().c_str());
    ASSERT_EQ(port.setOpt(9600, 8, 'N', 1), 0);

    unsigned char buf[1024];
    // Nothing was sent yet: an empty line reads as 0, which callers can tell from the -1 of a
    // failure.
    EXPECT_EQ(port.read(buf, sizeof buf), 0);

    unsigned char frame[] = {0x01, 0x06, 0x05, 0x05, 0x00, 0x01, 0x58, 0xC7};
    EXPECT_EQ(port.write(frame, sizeof frame), 8);
    EXPECT_EQ(bus.read_exactly(8, kPatience), Bytes(frame, frame + 8));

    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
    bus.write(reply);
    int n = 0;
    // Since read may return 0 before the reply has crossed, it is polled, 5000 times with a pause
    // of 1 ms, so for at least 5 seconds. An error, -1, ends the loop too.
    for (int tries = 0; tries < 5000 && n == 0; ++tries) {
        n = port.read(buf, sizeof buf);
        if (n == 0) {
            usleep(1000);
        }
    }
    // ASSERT and not EXPECT: with n at -1 the range buf to buf + n below would be invalid.
    ASSERT_EQ(n, 7);
    EXPECT_EQ(Bytes(buf, buf + n), reply);
}

TEST(Uart, SetOptOnAPlainFileReportsTcgetattr) {
    testsupport::TempDir dir;
    const std::string path = dir.write("plain", "not a terminal");
    kelvo::Uart port(path.c_str());
    ASSERT_GE(port.getFd(), 0);
    // Capturing starts after the open, so the text compared is that of setOpt alone.
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(port.setOpt(9600, 8, 'N', 1), -1);
    EXPECT_EQ(err.text(), "tcgetattr error: Inappropriate ioctl for device\n");
}

TEST(Uart, AFailedWriteSaysWhyAndReturnsMinusOne) {
    // Linux fails every write to this device with ENOSPC, which gives a repeatable write error.
    kelvo::Uart port("/dev/full");
    ASSERT_GE(port.getFd(), 0);
    FdCapture err(STDERR_FILENO);
    unsigned char byte = 0x5A;
    EXPECT_EQ(port.write(&byte, 1), -1);
    EXPECT_EQ(err.text(), "uart write failed: No space left on device\n");
}

TEST(Uart, AFailedOpenSaysSoOnceAndEveryOperationReturnsMinusOne) {
    const std::string path = "/nonexistent/ttyGATE";
    FdCapture open_err(STDERR_FILENO);
    kelvo::Uart port(path.c_str());
    EXPECT_EQ(open_err.text(), "can't open uart " + path + ": No such file or directory\n");
    EXPECT_EQ(port.getFd(), -1);

    // A second capture, so that the line from the constructor does not count: the later calls must
    // fail silently.
    FdCapture later_err(STDERR_FILENO);
    unsigned char buf[8] = {};
    EXPECT_EQ(port.setOpt(9600, 8, 'N', 1), -1);
    EXPECT_EQ(port.write(buf, sizeof buf), -1);
    EXPECT_EQ(port.read(buf, sizeof buf), -1);
    EXPECT_EQ(later_err.text(), "");
}

TEST(Uart, OpensAPathOfSixtyFourCharactersOrMoreUnchanged) {
    PtyPair bus;
    testsupport::TempDir dir;
    const std::string link = dir.file(std::string(100, 'g'));
    // A symbolic link gives the pseudo-terminal a path of more than 100 characters. If the path
    // were shortened anywhere, the open would miss the link.
    ASSERT_EQ(symlink(bus.slave_path().c_str(), link.c_str()), 0);
    ASSERT_GE(link.size(), 64U);

    kelvo::Uart port(link.c_str());
    ASSERT_GE(port.getFd(), 0);
    EXPECT_EQ(port.setOpt(9600, 8, 'N', 1), 0);
    unsigned char byte = 0x5A;
    EXPECT_EQ(port.write(&byte, 1), 1);
    EXPECT_EQ(bus.read_exactly(1, kPatience), Bytes{0x5A});
}

TEST(Uart, DescriptorZeroIsAPortLikeAnyOtherAndIsClosedAtTheEnd) {
    PtyPair bus;
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    // open returns the lowest free number, so the port gets 0. The pseudo-terminal already exists
    // by now and cannot take it.
    close(STDIN_FILENO);
    {
        kelvo::Uart port(bus.slave_path().c_str());
        EXPECT_EQ(port.getFd(), 0);
        EXPECT_EQ(port.setOpt(9600, 8, 'N', 1), 0);
        unsigned char byte = 0xA5;
        EXPECT_EQ(port.write(&byte, 1), 1);
        EXPECT_EQ(bus.read_exactly(1, kPatience), Bytes{0xA5});
        unsigned char buf[8];
        EXPECT_EQ(port.read(buf, sizeof buf), 0);
    }
    // Must come before dup2 puts standard input back, since after that descriptor 0 is open again
    // whatever the destructor did.
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFD), -1);
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
}

TEST(Uart, TheDestructorClosesItsDescriptor) {
    PtyPair bus;
    int fd = -1;
    {
        kelvo::Uart port(bus.slave_path().c_str());
        fd = port.getFd();
        ASSERT_GE(fd, 0);
    }
    // Nothing may open a descriptor between the end of the block and this check: the number could
    // be reused, and fcntl would then succeed.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
