// Telling the journal's stream from JOURNAL_STREAM, on real pipes, and the
// priority prefixes and the cut of the lines written there.
#include "tools/journal_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tools/log_line.h"

namespace {

using tools::Priority;

// Owns both ends of a pipe, which gives a test a descriptor with a device and inode of its own.
// Copying is deleted because two destructors would close the same descriptors.
class Pipe {
  public:
    Pipe() {
        // The ASSERT macros cannot be used in a constructor, so the failure is only recorded; the
        // descriptors then stay -1, which close refuses.
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
        }
    }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int write_end() const { return fds_[1]; }
    // Its "DEVICE:INODE", as systemd writes the journal's.
    std::string stream_id() const {
        struct stat seen {};
        ::fstat(fds_[1], &seen);
        return std::to_string(seen.st_dev) + ":" + std::to_string(seen.st_ino);
    }

  private:
    int fds_[2] = {-1, -1};
};

TEST(JournalStream, IsTheDescriptorWhoseDeviceAndInodeItNames) {
    const Pipe journal;
    // On Linux both pipes lie on the same device, so it is the inode that tells this one from the
    // journal's.
    const Pipe other;
    EXPECT_TRUE(tools::is_journal_stream(journal.write_end(), journal.stream_id().c_str()));
    EXPECT_FALSE(tools::is_journal_stream(other.write_end(), journal.stream_id().c_str()));
    // A descriptor that fstat refuses.
    EXPECT_FALSE(tools::is_journal_stream(-1, journal.stream_id().c_str()));
}

TEST(JournalStream, AMalformedOrMissingValueNamesNothing) {
    const Pipe journal;
    const std::string id = journal.stream_id();
    const std::string device = id.substr(0, id.find(':'));
    const std::string inode = id.substr(id.find(':') + 1);
    // Most values are built from this pipe's true identity, so a lenient parser would find a match
    // in many of them: strtoul, for one, skips leading blanks, accepts a sign and stops quietly at
    // trailing text.
    const std::string malformed[] = {
        "",
        device,
        device + ":",
        ":" + inode,
        device + ":" + inode + "x",
        device + ":" + inode + ":0",
        " " + id,
        id + " ",
        id + "\n",
        "+" + id,
        device + ":-" + inode,
        device + ": " + inode,
        "0x" + id,
        device + ":" + inode + "0000000000000000000000",  // beyond 64 bits
        device + ";" + inode,
    };
    for (const std::string& value : malformed) {
        SCOPED_TRACE("JOURNAL_STREAM=\"" + value + "\"");
        EXPECT_FALSE(tools::is_journal_stream(journal.write_end(), value.c_str()));
    }
    // Null is what getenv returns for a variable that is not set.
    EXPECT_FALSE(tools::is_journal_stream(journal.write_end(), nullptr));
}

TEST(JournalStream, EachPriorityHasItsSyslogPrefix) {
    EXPECT_STREQ(tools::priority_prefix(Priority::kError), "<3>");
    EXPECT_STREQ(tools::priority_prefix(Priority::kWarning), "<4>");
    EXPECT_STREQ(tools::priority_prefix(Priority::kInfo), "<6>");
}

// `bytes` bytes of `c`.
std::string run(std::size_t bytes, char c = 'x') {
    return std::string(bytes, c);
}

// On the journal every physical line gets the prefix, and one longer than
// 4096 bytes is cut before the journal would split it (at 48 KiB) and read a
// forged priority at the start of the rest; elsewhere every byte stays.
TEST(JournalStream, EveryPhysicalLineGetsThePrefixAndALongOneIsCutOnTheJournalOnly) {
    const std::string forged = run(49152) + "<2>FORGED: gate 7 brake failure, evacuate";
    const std::string cut = run(4096) + " ... (" + std::to_string(forged.size()) + " bytes)";
    const std::string e_acute = "\xc3\xa9";
    const struct {
        std::string lines;
        Priority priority;
        bool journal;
        std::string written;
    } cases[] = {
        {"gate 3 refuses its command, skipped\n", Priority::kWarning, true,
         "<4>gate 3 refuses its command, skipped\n"},
        {"usage: a\n\n  b\n", Priority::kInfo, true, "<6>usage: a\n<6>\n<6>  b\n"},
        {"\n", Priority::kError, true, "<3>\n"},
        {"", Priority::kError, true, ""},
        {run(4096) + "\n", Priority::kInfo, true, "<6>" + run(4096) + "\n"},
        {run(4097) + "\n", Priority::kInfo, true, "<6>" + run(4096) + " ... (4097 bytes)\n"},
        {"recv control request: " + forged + "\n", Priority::kInfo, true,
         "<6>recv control request: " + run(4096 - 22) + " ... (" +
             std::to_string(22 + forged.size()) + " bytes)\n"},
        {forged + "\nshort\n", Priority::kWarning, true, "<4>" + cut + "\n<4>short\n"},
        // Never inside a character: the two bytes of an e acute at the cut.
        {run(4095) + e_acute + run(10) + "\n", Priority::kInfo, true,
         "<6>" + run(4095) + " ... (4107 bytes)\n"},
        {run(4094) + e_acute + run(10) + "\n", Priority::kInfo, true,
         "<6>" + run(4094) + e_acute + " ... (4106 bytes)\n"},
        // The journal ends a line at a NUL byte too.
        {std::string("a\0<2>b\n", 7), Priority::kInfo, true, std::string("<6>a\0<6><2>b\n", 13)},
        {"gate 3 refuses its command, skipped\n", Priority::kWarning, false,
         "gate 3 refuses its command, skipped\n"},
        {"usage: a\n\n  b\n", Priority::kInfo, false, "usage: a\n\n  b\n"},
        {forged + "\n", Priority::kInfo, false, forged + "\n"},
        {std::string("a\0<2>b\n", 7), Priority::kInfo, false, std::string("a\0<2>b\n", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.substr(0, 40) + (c.journal ? " (journal)" : ""));
        EXPECT_EQ(tools::as_written(c.lines, c.priority, c.journal), c.written);
    }
}

}  // namespace
