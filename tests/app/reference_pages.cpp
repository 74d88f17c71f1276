/*
 * Reads reference documents back as text for tests to compare. Manual pages go through groff in a
 * child process and are then parsed by the column at which each line starts; README rows are
 * picked out by their line prefixes. A FormattedPage keeps the formatted lines, so its sections
 * can be searched repeatedly without running groff again. Both paths end in collapse_blanks(), so
 * padding does not affect a comparison.
 */
#include "reference_pages.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

namespace reftest {

namespace {

// Where man(7) puts a heading, a tag and the text of a tagged paragraph.
constexpr std::size_t kSectionIndent = 0;
constexpr std::size_t kSubsectionIndent = 3;
constexpr std::size_t kTagIndent = 7;
constexpr std::size_t kTextIndent = 14;

// Looks groff up in PATH through env and runs it in "/", so a page's path must be absolute.
testsupport::RunResult run_groff(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/env", "groff", "-man"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::run_to_exit(argv, "/");
}

// An empty line gives 0, the same as a section heading, so callers must rule out blank lines
// first.
std::size_t indent_of(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

bool blank(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

// Any text at column 0 or 3 passes, including a page header or footer, so a search must compare
// the title as well.
bool is_heading(const std::string& line) {
    return !blank(line) &&
           (indent_of(line) == kSectionIndent || indent_of(line) == kSubsectionIndent);
}

// A tag shorter than the indent of the text shares its line with the text.
bool holds_short_tag(const std::string& line) {
    // Counting from 0, text starts at column 14 and column 13 must be blank, so a tag that starts
    // at 7 has room for six characters.
    return line.size() > kTextIndent && line[kTextIndent - 1] == ' ' && line[kTextIndent] != ' ';
}

std::string trimmed_cell(const std::string& cell) {
    std::string text;
    for (char c : cell) {
        if (c != '`') {
            text += c;
        }
    }
    return collapse_blanks(text);
}

std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    // Dropping the leading bar avoids an empty first cell. The closing bar adds none: "| `a` |
    // string | no | x |" gives exactly four.
    std::istringstream stream(row.substr(1));
    std::string cell;
    while (std::getline(stream, cell, '|')) {
        cells.push_back(trimmed_cell(cell));
    }
    return cells;
}

}  // namespace

std::string collapse_blanks(const std::string& text) {
    std::string collapsed;
    for (char c : text) {
        // The cast is needed because isspace() is undefined for negative char values.
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space) {
            collapsed += c;
        } else if (!collapsed.empty() && collapsed.back() != ' ') {
            collapsed += ' ';
        }
    }
    if (!collapsed.empty() && collapsed.back() == ' ') {
        collapsed.pop_back();
    }
    return collapsed;
}

// The -P options keep escape sequences and overstriking for bold and underline out of the output,
// so that tags compare equal to plain text.
FormattedPage::FormattedPage(const std::string& path) {
    // A line as long as any paragraph, and no hyphenation: no phrase is
    // broken.
    const testsupport::RunResult r =
        run_groff({"-Tascii", "-P-cbou", "-rLL=5000n", "-rHY=0", "-ww", path});
    if (!r.exit.exited || r.exit.status != 0 || !r.err.empty()) {
        throw std::runtime_error("groff cannot format " + path + ": " + r.err);
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        lines_.push_back(line);
    }
}

std::vector<TaggedParagraph> FormattedPage::tagged_paragraphs(const std::string& title) const {
    std::size_t i = 0;
    while (i < lines_.size() && !(is_heading(lines_[i]) && collapse_blanks(lines_[i]) == title)) {
        ++i;
    }
    if (i == lines_.size()) {
        throw std::runtime_error("the page has no heading " + title);
    }
    // A section (0) runs to the next text at column 0 and so includes its subsections; a
    // subsection (3) also ends at the next subsection.
    const std::size_t heading_indent = indent_of(lines_[i]);
    std::vector<TaggedParagraph> paragraphs;
    for (++i; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        if (!blank(line) && indent_of(line) <= heading_indent) {
            break;
        }
        if (indent_of(line) != kTagIndent) {
            continue;
        }
        // A tag too long for its column stands alone, with its text starting on the next line.
        const bool own_line = i + 1 < lines_.size() && !blank(lines_[i + 1]) &&
                              indent_of(lines_[i + 1]) >= kTextIndent;
        if (!own_line && !holds_short_tag(line)) {
            continue;  // a paragraph of its own
        }
        TaggedParagraph paragraph;
        paragraph.tag = collapse_blanks(own_line ? line : line.substr(0, kTextIndent));
        std::string text = own_line ? "" : line.substr(kTextIndent);
        // Consumes the text lines so that the outer loop resumes after them. A blank line ends the
        // text; a further indented paragraph after it is skipped, not added to this entry.
        while (i + 1 < lines_.size() && !blank(lines_[i + 1]) &&
               indent_of(lines_[i + 1]) >= kTextIndent) {
            text += " " + lines_[++i];
        }
        paragraph.text = collapse_blanks(text);
        paragraphs.push_back(paragraph);
    }
    return paragraphs;
}

// Unlike the constructor, this keeps the default line length, and -z suppresses the formatted
// page.
std::string page_warnings(const std::string& path) {
    const testsupport::RunResult r = run_groff({"-ww", "-z", path});
    std::string warnings = r.err;
    if (!r.exit.exited || r.exit.status != 0) {
        warnings += "groff ended with status " + std::to_string(r.exit.status);
    }
    return warnings;
}

std::vector<KeyRow> readme_key_rows(const std::string& path) {
    std::ifstream readme(path);
    if (!readme) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<KeyRow> rows;
    std::string line;
    bool in_section = false;
    while (std::getline(readme, line)) {
        // "### " does not match this prefix, so a subsection leaves in_section as it was, while
        // any other "## " heading ends the section.
        if (line.rfind("## ", 0) == 0) {
            in_section = line == "## Configuration";
        }
        // The backtick in the prefix leaves out the table's header and separator rows.
        if (!in_section || line.rfind("| `", 0) != 0) {
            continue;
        }
        const std::vector<std::string> cells = cells_of(line);
        // A row with another number of cells, for example from a bar inside a cell, is dropped
        // without an error.
        if (cells.size() == 4) {
            rows.push_back({cells[0], cells[1], cells[2], cells[3]});
        }
    }
    return rows;
}

}  // namespace reftest
