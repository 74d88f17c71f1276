// The reference against the lists it describes: every known configuration
// key in the README's table, in barrier-gate(8)'s CONFIGURATION and in
// --help, each with its type, range and default, and nothing else there;
// every option and standard-input command of gate-sim in gate-sim(1); both
// pages formatted by groff without a warning.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/known_keys.h"
#include "reference_pages.h"
#include "sim/input_command.h"
#include "sim/options.h"
#include "support/child_process.h"

namespace {

using reftest::TaggedParagraph;

const std::string kSource = BARRIER_GATE_SOURCE_DIR;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool word_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Whether `text` holds `phrase` as a whole: not inside a longer word or
// number ("default 2" is not in "default 20").
bool holds_phrase(const std::string& text, const std::string& phrase) {
    for (std::size_t at = text.find(phrase); at != std::string::npos;
         at = text.find(phrase, at + 1)) {
        const std::size_t end = at + phrase.size();
        if ((at == 0 || !word_character(text[at - 1])) &&
            (end == text.size() || !word_character(text[end]))) {
            return true;
        }
    }
    return false;
}

// What each document says of a key: how its entry begins, its range and its
// default (`required` for a required key).
void expect_describes(const std::string& text, const app::KnownKey& key) {
    EXPECT_EQ(lower_case(text).rfind(lower_case(key.meaning), 0), 0U)
        << "does not begin with \"" << key.meaning << "\": " << text;
    if (*key.range != '\0') {
        EXPECT_TRUE(holds_phrase(text, key.range))
            << "does not give the range \"" << key.range << "\": " << text;
    }
    if (!key.required) {
        EXPECT_TRUE(holds_phrase(text, app::default_phrase(key)))
            << "does not give \"" << app::default_phrase(key) << "\": " << text;
    }
}

// The entries of a document, by key; a key that is no known key fails.
template <class Entry>
std::map<std::string, Entry> by_known_key(const std::vector<std::pair<std::string, Entry>>& entries,
                                          const char* document) {
    std::map<std::string, Entry> keys;
    for (const auto& entry : entries) {
        EXPECT_NE(app::find_known_key(entry.first), nullptr)
            << document << " gives " << entry.first << ", which the service does not read";
        EXPECT_TRUE(keys.emplace(entry.first, entry.second).second)
            << document << " gives " << entry.first << " twice";
    }
    return keys;
}

// The README table's "required" cell of `key`: "yes", "yes, unless KEY is
// set" or "no".
std::string required_cell(const app::KnownKey& key) {
    if (!key.required) {
        return "no";
    }
    return key.unless_set == nullptr ? "yes"
                                     : std::string("yes, unless ") + key.unless_set + " is set";
}

TEST(Reference, TheReadmeTableGivesEveryKeyWithItsTypeRangeAndDefault) {
    std::vector<std::pair<std::string, reftest::KeyRow>> rows;
    for (const reftest::KeyRow& row : reftest::readme_key_rows(kSource + "/README.md")) {
        rows.emplace_back(row.key, row);
    }
    const auto keys = by_known_key(rows, "README.md");
    for (const app::KnownKey& key : app::known_keys()) {
        SCOPED_TRACE(key.name);
        const auto row = keys.find(key.name);
        ASSERT_EQ(keys.count(key.name), 1U) << "README.md does not give it";
        EXPECT_EQ(row->second.type, app::type_name(key.type));
        EXPECT_EQ(row->second.required, required_cell(key));
        expect_describes(row->second.meaning, key);
    }
}

TEST(Reference, TheManualPageGivesEveryKeyWithItsTypeRangeAndDefault) {
    const reftest::FormattedPage page(kSource + "/docs/barrier-gate.8");
    std::vector<std::pair<std::string, TaggedParagraph>> entries;
    for (const TaggedParagraph& paragraph : page.tagged_paragraphs("CONFIGURATION")) {
        entries.emplace_back(paragraph.tag.substr(0, paragraph.tag.find(' ')), paragraph);
    }
    const auto keys = by_known_key(entries, "barrier-gate(8)");
    for (const app::KnownKey& key : app::known_keys()) {
        SCOPED_TRACE(key.name);
        const auto entry = keys.find(key.name);
        ASSERT_EQ(keys.count(key.name), 1U) << "barrier-gate(8) does not give it";
        EXPECT_EQ(entry->second.tag,
                  std::string(key.name) + " (" + app::type_name(key.type) +
                      (key.required ? ", " + app::default_phrase(key) : std::string()) + ")");
        expect_describes(entry->second.text, key);
    }
}

// The key list ends --help: one line for each key, in reading order.
TEST(Reference, HelpGivesEveryKeyWithItsTypeRangeAndDefault) {
    const testsupport::RunResult r = testsupport::run_to_exit({BARRIER_GATE_BIN, "--help"}, "/");
    ASSERT_TRUE(r.exit.exited && r.exit.status == 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    const auto& keys = app::known_keys();
    ASSERT_GE(lines.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const app::KnownKey& key = keys[i];
        SCOPED_TRACE(key.name);
        const std::string line = reftest::collapse_blanks(lines[lines.size() - keys.size() + i]);
        const std::string type = std::string(key.name) + " " + app::type_name(key.type) + ", ";
        EXPECT_EQ(line.rfind(type, 0), 0U) << line;
        if (*key.range != '\0') {
            EXPECT_TRUE(holds_phrase(line, key.range)) << line;
        }
        EXPECT_TRUE(holds_phrase(line, app::default_phrase(key))) << line;
    }
}

std::vector<std::string> tags_of(const std::vector<TaggedParagraph>& paragraphs) {
    std::vector<std::string> tags;
    for (const TaggedParagraph& paragraph : paragraphs) {
        tags.push_back(paragraph.tag);
    }
    return tags;
}

TEST(Reference, GateSimsPageGivesEveryOptionAndCommandAsHelpDoes) {
    const reftest::FormattedPage page(kSource + "/docs/gate-sim.1");
    EXPECT_EQ(tags_of(page.tagged_paragraphs("OPTIONS")), gatesim::option_synopses());
    EXPECT_EQ(tags_of(page.tagged_paragraphs("COMMANDS")), gatesim::input_command_synopses());
}

TEST(Reference, ThePagesFormatWithoutAWarning) {
    for (const char* page : {"/docs/barrier-gate.8", "/docs/gate-sim.1"}) {
        EXPECT_EQ(reftest::page_warnings(kSource + page), "") << page;
    }
}

}  // namespace
