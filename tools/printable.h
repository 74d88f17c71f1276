// Outside text (a configuration key or value, the excerpt of a parse error)
// as the service's lines quote it: escaped, so that it can neither end nor
// forge a line nor reach a terminal's or the journal's reader as raw bytes,
// and bounded, so that one value cannot make a line of any length.
// Pure: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tools {

// The most characters of outside text that a line quotes.
constexpr std::size_t kLongestQuote = 200;

// `text` as a C string literal writes it, without its quotes: a control byte
// (below 0x20, 0x7f, and the two bytes of a C1 control character, U+0080 to
// U+009F) and each byte that is not part of a valid UTF-8 sequence as "\xhh"
// (two lower-case hexadecimal digits), a backslash as "\\", every other
// character as it is. At most `longest` characters of `text` (a UTF-8
// sequence or a single byte each), then "..." when it goes on.
std::string printable(std::string_view text, std::size_t longest = kLongestQuote);

// `what`, the text of a JSON parse error, with what follows its "; last read: "
// (the excerpt of the text that was read, then perhaps what was expected)
// made printable; a text without it unchanged.
std::string printable_parse_error(std::string_view what);

}  // namespace tools
