// The documents of the reference as the checks of them read them: a manual
// page as groff formats it into plain text, and the rows of the README's
// table of configuration keys. Used by one test thread; no lock.
#pragma once

#include <string>
#include <vector>

namespace reftest {

// A tagged paragraph (.TP) of a manual page: its tag and its text, each with
// every run of blanks made one space.
struct TaggedParagraph {
    std::string tag;
    std::string text;
};

// A manual page, formatted by groff as plain ASCII text.
class FormattedPage {
  public:
    // Formats the page at `path`, one line for each paragraph. Throws
    // std::runtime_error when groff fails or writes a warning.
    explicit FormattedPage(const std::string& path);

    // The tagged paragraphs of the section or subsection `title`, in order.
    // Throws std::runtime_error when the page has no such heading.
    std::vector<TaggedParagraph> tagged_paragraphs(const std::string& title) const;

  private:
    std::vector<std::string> lines_;
};

// What groff writes on standard error (its warnings, all of them on) when it
// checks the page at `path`, and its exit status when that is not 0.
std::string page_warnings(const std::string& path);

// A row of the README's table of configuration keys, each cell without its
// backticks.
struct KeyRow {
    std::string key;
    std::string type;
    std::string required;
    std::string meaning;
};

// The rows of the table under the README's "## Configuration". Throws
// std::runtime_error when the file cannot be read.
std::vector<KeyRow> readme_key_rows(const std::string& path);

// `text` with every run of blanks made one space, none at either end.
std::string collapse_blanks(const std::string& text);

}  // namespace reftest
