// Telling the journal's stream from JOURNAL_STREAM, on real pipes, and the
// priority prefixes of the lines written there.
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

TEST(JournalStream, EveryPhysicalLineGetsThePrefix) {
    // A prefix belongs to each line, not to each call: the usage text has three newlines, one of
    // them ending a blank line, and gets three prefixes. The empty text has no line and gets none.
    const struct {
        const char* lines;
        Priority priority;
        const char* prefixed;
    } cases[] = {
        {"gate 3 refuses its command, skipped\n", Priority::kWarning,
         "<4>gate 3 refuses its command, skipped\n"},
        {"usage: a\n\n  b\n", Priority::kInfo, "<6>usage: a\n<6>\n<6>  b\n"},
        {"\n", Priority::kError, "<3>\n"},
        {"", Priority::kError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(tools::with_priority_prefix(c.lines, c.priority), c.prefixed);
    }
}

}  // namespace
