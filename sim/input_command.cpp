/*
 * Turns one line of text into an InputCommand, or into a reason for refusing it, and lists the
 * commands for the help. A line is cut into words, the first is looked up in command_table(), and
 * the Shape of the row found fixes how many words must follow and which readers check them. The
 * words are counted before any argument is read, because read_arguments() indexes them without
 * checking their number. The table is the only state shared here and does not change once built.
 */
#include "sim/input_command.h"

#include <sstream>
#include <vector>

#include "sim/help_rows.h"
#include "sim/numbers.h"

namespace gatesim {

namespace {

// The arguments that follow the name.
enum class Shape { kNothing, kTime, kGateSwitch, kGateTime, kGateAddress };

// `shape` decides how the arguments are parsed, while `arguments` is only the text shown in the
// help and in usage errors, so the two must be kept in agreement by hand.
struct CommandEntry {
    const char* name;
    InputCommand::Kind kind;
    Shape shape;
    const char* arguments;
    const char* help;  // lines separated by '\n'
};

// Built on the first call and kept until the program ends, so pointers to its rows stay valid. The
// order of the rows is the order of the help and of the synopses.
const std::vector<CommandEntry>& command_table() {
    using Kind = InputCommand::Kind;
    static const std::vector<CommandEntry> table = {
        {"silent", Kind::kSilent, Shape::kGateSwitch, "N on|off",
         "gate N stops answering and keeps its colour, as\n"
         "--silent; off: it answers again"},
        {"delay", Kind::kDelay, Shape::kGateTime, "N MS",
         "gate N answers MS milliseconds late, in place of\n"
         "--reply-delay-ms"},
        {"jitter", Kind::kJitter, Shape::kGateTime, "N MS",
         "gate N answers a further random 0 to MS milliseconds\n"
         "later than its delay, in place of --reply-jitter-ms"},
        {"refuse", Kind::kRefuse, Shape::kGateSwitch, "N on|off",
         "gate N answers with function code 15 (N, 0F, 02,\n"
         "status, CRC) in place of its status reply, and keeps\n"
         "its colour; off: it obeys again"},
        {"half-duplex", Kind::kHalfDuplex, Shape::kGateSwitch, "N on|off",
         "gate N misses the frames that reach it while it is busy\n"
         "answering, as --half-duplex; off: it hears them all"},
        {"reply-address", Kind::kReplyAddress, Shape::kGateAddress, "N A",
         "gate N's replies carry address A (1 to 255) whatever\n"
         "address they answer; A = N: its own again"},
        {"power-cycle", Kind::kPowerCycle, Shape::kGateTime, "N MS",
         "gate N forgets its colour (holds 0, idle as after\n"
         "power-up) and is silent for MS milliseconds"},
        {"unplug", Kind::kUnplug, Shape::kTime, "MS",
         "with --link: close the pseudo-terminal (the\n"
         "controller's side sees a hang-up) and remove the link;\n"
         "MS milliseconds later, link a new one at the same path\n"
         "(\"ready on PATH\" again); replies under way are lost"},
        {"state", Kind::kState, Shape::kNothing, "",
         "answered by \"state\", then \" ADDRESS=VALUE\" for each\n"
         "gate in ascending address: the value it holds now\n"
         "(0 before any command), e.g. \"state 1=3 2=3 3=0\""},
    };
    return table;
}

// The shapes that start with a gate take one more word, hence 2 by default; a new shape with
// another count needs a case of its own.
std::size_t argument_count(Shape shape) {
    switch (shape) {
        case Shape::kNothing:
            return 0;
        case Shape::kTime:
            return 1;
        default:
            return 2;
    }
}

// Extraction with >> skips runs of white space, tabs and a trailing '\r' included, so no word is
// empty and a blank line gives an empty vector.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

bool read_address(const std::string& text, unsigned& into, std::string& error) {
    const auto address = integer_in(text, kLowestAddress, kHighestAddress);
    if (!address) {
        error = "\"" + text + "\" is not an address from 1 to 255";
        return false;
    }
    into = static_cast<unsigned>(*address);
    return true;
}

// read_address() must come first: it keeps the number within 1 to 255, which GateSet can index,
// whereas test() throws beyond its size. Its message is replaced, so "999" and a 7 missing from
// gates 1-4 are both reported as not on the bus.
bool read_gate(const std::string& text, const GateSet& gates, unsigned& into, std::string& error) {
    if (!read_address(text, into, error) || !gates.test(into)) {
        error = "\"" + text + "\" is not a gate on the bus";
        return false;
    }
    return true;
}

bool read_switch(const std::string& text, bool& into, std::string& error) {
    if (text != "on" && text != "off") {
        error = "\"" + text + "\" is neither on nor off";
        return false;
    }
    into = text == "on";
    return true;
}

bool read_time(const std::string& text, Duration& into, std::string& error) {
    const auto time = ms_in(text);
    if (!time) {
        error = not_a_number_from(text, 0, kLongestMs);
        return false;
    }
    into = *time;
    return true;
}

// The arguments after the name, `args` holding as many as the shape takes.
bool read_arguments(Shape shape, const std::vector<std::string>& args, const GateSet& gates,
                    InputCommand& command, std::string& error) {
    // && stops at the first failure, so `error` tells of the leftmost bad word; `command` may then
    // be partly filled, and the caller drops it.
    switch (shape) {
        case Shape::kNothing:
            return true;
        case Shape::kTime:
            return read_time(args[0], command.time, error);
        case Shape::kGateSwitch:
            return read_gate(args[0], gates, command.gate, error) &&
                   read_switch(args[1], command.on, error);
        case Shape::kGateTime:
            return read_gate(args[0], gates, command.gate, error) &&
                   read_time(args[1], command.time, error);
        case Shape::kGateAddress:
            return read_gate(args[0], gates, command.gate, error) &&
                   read_address(args[1], command.address, error);
    }
    return false;
}

// The space is added only when there are arguments: "delay N MS", but "state" without a trailing
// blank.
std::string synopsis(const CommandEntry& entry) {
    return std::string(entry.name) + (*entry.arguments ? " " : "") + entry.arguments;
}

const CommandEntry* find_command(const std::string& name) {
    for (const CommandEntry& entry : command_table()) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<InputCommand> parse_input_command(const std::string& line, const GateSet& gates,
                                                std::string& error) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) {
        error = "no command";
        return std::nullopt;
    }
    const CommandEntry* entry = find_command(words[0]);
    if (entry == nullptr) {
        error = "unknown command \"" + words[0] + "\"";
        return std::nullopt;
    }
    // The name counts as a word: "delay 3 50" has 3, which is 1 + 2, while "state 1" has 2 against
    // 1 + 0 and gets "usage: state".
    if (words.size() != 1 + argument_count(entry->shape)) {
        error = "usage: " + synopsis(*entry);
        return std::nullopt;
    }
    // Fields that the shape does not fill keep their defaults, such as gate 0 for unplug.
    InputCommand command;
    command.kind = entry->kind;
    if (!read_arguments(entry->shape, {words.begin() + 1, words.end()}, gates, command, error)) {
        return std::nullopt;
    }
    return command;
}

std::string input_command_help() {
    std::string text;
    for (const CommandEntry& entry : command_table()) {
        text += help_rows("  " + synopsis(entry), entry.help);
    }
    return text;
}

std::vector<std::string> input_command_synopses() {
    std::vector<std::string> synopses;
    for (const CommandEntry& entry : command_table()) {
        synopses.push_back(synopsis(entry));
    }
    return synopses;
}

}  // namespace gatesim
