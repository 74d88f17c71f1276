#include "tools/printable.h"

namespace tools {

namespace {

// Where the JSON library's parse error starts to quote what it read.
constexpr std::string_view kLastRead = "; last read: ";

// The length of the valid UTF-8 sequence at the start of `text`, 0 for none
// (a stray or truncated byte, an overlong form, a surrogate, or a value
// beyond U+10FFFF).
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xbf;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// Whether the valid sequence `character` is a control character.
bool is_control(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) {
        return lead < 0x20 || lead == 0x7f;
    }
    return lead == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;  // C1
}

void append_escaped(std::string& out, std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
}

}  // namespace

std::string printable(std::string_view text, std::size_t longest) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t shown = 0; at < text.size() && shown < longest; ++shown) {
        const std::size_t length = sequence_length(text.substr(at));
        const std::string_view character = text.substr(at, length == 0 ? 1 : length);
        if (length == 0 || is_control(character)) {
            append_escaped(out, character);
        } else if (character == "\\") {
            out += "\\\\";
        } else {
            out += character;
        }
        at += character.size();
    }
    if (at < text.size()) {
        out += "...";
    }
    return out;
}

std::string printable_parse_error(std::string_view what) {
    const std::size_t excerpt = what.find(kLastRead);
    if (excerpt == std::string_view::npos) {
        return std::string(what);
    }
    const std::size_t start = excerpt + kLastRead.size();
    return std::string(what.substr(0, start)) + printable(what.substr(start));
}

}  // namespace tools
