// Outside text as the service's lines quote it: escaped and bounded.
#include "tools/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// std::string's own count constructor repeats a single char, and some cases need a longer unit,
// such as a two-byte character or a written-out escape.
std::string times(std::size_t count, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

TEST(Printable, EscapesControlAndInvalidBytesAndBoundsTheText) {
    const std::string e_acute = "\xc3\xa9";
    // Both columns are std::string so that a text can hold a NUL: std::string("a\0b", 3) passes
    // its length, where the bare literal would end after the a. In the expected column "\\x0a" is
    // four visible characters.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"failsafe_color", "failsafe_color"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00", "/dev/serial/by-id/usb-FTDI_FT232R-if00"},
        {"", ""},
        // Control bytes: no line end, no terminal sequence, no NUL.
        {"a\nb", "a\\x0ab"},
        {"a\r\n<2>FORGED", "a\\x0d\\x0a<2>FORGED"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\x7f", "\\x09\\x7f"},
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},  // C1: a terminal's CSI
        // A backslash is doubled, so that an escape is never ambiguous.
        {"north\\x20gate", "north\\\\x20gate"},
        // Valid UTF-8 stays.
        {"gr" + e_acute + "en \xe2\x82\xac \xf0\x9f\x9a\xa6 \xc2\xa0",
         "gr" + e_acute + "en \xe2\x82\xac \xf0\x9f\x9a\xa6 \xc2\xa0"},
        // Invalid UTF-8, byte by byte.
        {"a\xff", "a\\xff"},
        {"a\xc3", "a\\xc3"},                           // truncated
        {"\xc3(", "\\xc3("},                           // no continuation
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xa9", "\\xa9"},                             // a stray continuation
        // At most 200 characters, each whole, then "...".
        {std::string(200, 'k'), std::string(200, 'k')},
        {std::string(201, 'k'), std::string(200, 'k') + "..."},
        {std::string(100000, 'k'), std::string(200, 'k') + "..."},
        {std::string(199, 'k') + "\n" + "k", std::string(199, 'k') + "\\x0a..."},
        {times(200, e_acute), times(200, e_acute)},
        {times(201, e_acute), times(200, e_acute) + "..."},
        {times(300, "\xff"), times(200, "\\xff") + "..."},
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes, or a failure in the longest case would print 100000.
        SCOPED_TRACE(c.text.substr(0, 40));
        // The limit counts characters of the input, not bytes of the result: 200 of the two-byte
        // e_acute stay as 400 bytes, and 200 bad bytes become 800 characters of escapes.
        EXPECT_EQ(tools::printable(c.text), c.shown);
    }
}

TEST(Printable, AParseErrorKeepsItsTextAndEscapesAndBoundsItsExcerpt) {
    // The limit of 200 applies only to what follows "last read: "; this part must come out
    // unchanged.
    const std::string head =
        "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while "
        "parsing value - invalid string: ill-formed UTF-8 byte; last read: ";
    const struct {
        std::string what;
        std::string shown;
    } cases[] = {
        {"[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal",
         "[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {head + "'\"gr<U+0009>'; expected '[', '{', or a literal",
         head + "'\"gr<U+0009>'; expected '[', '{', or a literal"},
        {head + "'\"gr\xff'", head + "'\"gr\\xff'"},
        {head + "'\"" + std::string(49000, 'x') + "\xff'",
         head + "'\"" + std::string(198, 'x') + "..."},
    };
    for (const auto& c : cases) {
        // Starts 20 bytes before the end of head to show where the excerpt begins. substr throws
        // when its start lies past the end, so no case may be shorter than that.
        SCOPED_TRACE(c.what.substr(head.size() - 20, 40));
        // In the last case the two quote characters count too: 2 + 198 x make 200, and the bad
        // byte behind them is dropped, not escaped.
        EXPECT_EQ(tools::printable_parse_error(c.what), c.shown);
    }
}

}  // namespace
