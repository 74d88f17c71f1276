/*
 * Turns the program's arguments into a CommandLine and writes the help text, both from
 * option_table(). parse_command_line() fills in the default gates, then lets apply_option() take
 * one option after another: it splits name from value, finds the row and calls the row's `apply`,
 * which checks the value and stores it in Options. The first error or --help ends the reading.
 * Only when all arguments are read does check_bus() test the rule that spans two options. The
 * setters return false with a reason and leave their target as it was, and apply_option() puts the
 * option's name in front of that reason.
 */
#include "sim/options.h"

#include <sstream>

#include "sim/help_rows.h"
#include "sim/input_command.h"
#include "sim/numbers.h"

namespace gatesim {

namespace {

// Modbus over Serial Line V1.02, 2.2: 1 to 247 are the individual addresses.
constexpr const char* kDefaultGates = "1-247";
constexpr double kMostNoisePerSecond = 100000;
// These limits serve both --baud and --drain-baud, and set_baud() writes them into its error
// message, so a change here needs no change there.
constexpr unsigned long long kSlowestBaud = 50;
constexpr unsigned long long kFastestBaud = 4000000;

using Apply = bool (*)(Options&, const std::string& value, std::string& error);

// `argument` does more than label the help: when it is not nullptr, apply_option() demands a value
// and may take the next argument for it. `apply` is a plain function pointer, so the lambdas in
// the table can capture nothing and get all they need as parameters.
struct OptionEntry {
    const char* name;
    const char* argument;  // nullptr for a flag
    const char* help;      // lines separated by '\n'
    Apply apply;           // nullptr for --help, which ends the reading
};

// The same `low` and `high` go to the check and to the message, so the range reported is the range
// applied.
bool set_number(double& into, const std::string& text, double low, double high,
                std::string& error) {
    const auto value = number_in(text, low, high);
    if (!value) {
        error = not_a_number_from(text, low, high);
        return false;
    }
    into = *value;
    return true;
}

bool set_ms(Duration& into, const std::string& text, std::string& error) {
    const auto ms = ms_in(text);
    if (!ms) {
        error = not_a_number_from(text, 0, kLongestMs);
        return false;
    }
    into = *ms;
    return true;
}

// The new set replaces the old one and is not merged with it: "--gates=1-4 --gates=7" leaves gate
// 7 alone. The reason for a failure comes straight from parse_gate_list().
bool set_gates(GateSet& into, const std::string& text, std::string& error) {
    const auto gates = parse_gate_list(text, error);
    if (gates) {
        into = *gates;
    }
    return gates.has_value();
}

// The target is optional so that "no speed given" differs from any speed; it stays empty until a
// valid value is read. The upper limit of 4000000 keeps the cast from losing digits.
bool set_baud(std::optional<unsigned>& into, const std::string& text, std::string& error) {
    const auto baud = integer_in(text, kSlowestBaud, kFastestBaud);
    if (!baud) {
        error = "\"" + text + "\" is not a speed from " + std::to_string(kSlowestBaud) + " to " +
                std::to_string(kFastestBaud);
        return false;
    }
    into = static_cast<unsigned>(*baud);
    return true;
}

// An empty path must be refused here, since check_bus() takes an empty string to mean that the
// option was not given.
bool set_path(std::string& into, const std::string& text, std::string& error) {
    if (text.empty()) {
        error = "the path is empty";
        return false;
    }
    into = text;
    return true;
}

// Built on the first call and constant afterwards; find_option() returns pointers into it, which
// stay valid until the program ends. Rows appear in the help in this order. A new option needs a
// row here and a field in Options to store its value.
const std::vector<OptionEntry>& option_table() {
    static const std::vector<OptionEntry> table = {
        {"link", "PATH",
         "open a pseudo-terminal and link its slave side at PATH\n"
         "(a symbolic link, removed at exit; a symbolic link left\n"
         "there is replaced)",
         [](Options& o, const std::string& v, std::string& e) {
             return set_path(o.link_path, v, e);
         }},
        {"device", "PATH",
         "use the serial device PATH instead, in raw mode 8N1;\n"
         "its speed stays as set (stty)",
         [](Options& o, const std::string& v, std::string& e) {
             return set_path(o.device_path, v, e);
         }},
        {"gates", "LIST",
         "the gates on the bus: addresses 1 to 255 and ranges,\n"
         "e.g. 1-4,7 (default 1-247)",
         [](Options& o, const std::string& v, std::string& e) { return set_gates(o.gates, v, e); }},
        {"silent", "LIST",
         "gates that never answer and keep their colour: their\n"
         "commands show as rx lines but change nothing",
         [](Options& o, const std::string& v, std::string& e) {
             // The sets of --gates, --silent and --half-duplex are stored apart and not compared
             // here, so these options may come in any order.
             return set_gates(o.silent, v, e);
         }},
        {"half-duplex", "LIST",
         "gates that miss every frame that reaches them while\n"
         "they are busy answering, from the command heard to the\n"
         "last byte of its reply, as a half-duplex RS-485 slave\n"
         "does (\"ignored\" lines)",
         [](Options& o, const std::string& v, std::string& e) {
             return set_gates(o.half_duplex, v, e);
         }},
        {"drop", "P", "leave out each reply with probability P (0 to 1)",
         [](Options& o, const std::string& v, std::string& e) {
             return set_number(o.drop, v, 0, 1, e);
         }},
        {"corrupt", "P",
         "change one byte of each reply with probability P\n"
         "(0 to 1); its checksum then always fails",
         [](Options& o, const std::string& v, std::string& e) {
             return set_number(o.corrupt, v, 0, 1, e);
         }},
        {"seed", "N",
         "seed of the drops, corruptions, noise and random reply\n"
         "delays (default 1); one seed and one sequence of\n"
         "commands give the same drops, corruptions and delays\n"
         "on every run",
         [](Options& o, const std::string& v, std::string& e) {
             // The upper bound is the largest value of the 32-bit seed, so the cast below is
             // exact. The message spells the same limit out in digits.
             const auto seed = integer_in(v, 0, UINT32_MAX);
             if (!seed) {
                 e = "\"" + v + "\" is not a number from 0 to 4294967295";
                 return false;
             }
             o.seed = static_cast<std::uint32_t>(*seed);
             return true;
         }},
        {"split-ms", "MS",
         "write each reply in two pieces, its first 3 bytes and\n"
         "then its last 4, the second at least MS milliseconds\n"
         "after the first",
         [](Options& o, const std::string& v, std::string& e) {
             // set_ms() needs a Duration to write to, while split_pause is optional. Going through
             // a local leaves split_pause empty on failure, and keeps "--split-ms=0", which stores
             // a pause of zero, distinct from no --split-ms at all.
             Duration pause{0};
             if (!set_ms(pause, v, e)) {
                 return false;
             }
             o.split_pause = pause;
             return true;
         }},
        {"echo", nullptr,
         "write every byte received straight back, ahead of any\n"
         "reply, as the local echo of a 2-wire RS-485 adapter",
         [](Options& o, const std::string&, std::string&) {
             // A flag gets an empty value, which is ignored; apply_option() has already refused
             // "--echo=x".
             o.echo = true;
             return true;
         }},
        {"noise-rate", "N",
         "write random noise bytes, N a second on average, at\n"
         "random moments: between frames or inside a paced reply",
         [](Options& o, const std::string& v, std::string& e) {
             return set_number(o.noise_rate, v, 0, kMostNoisePerSecond, e);
         }},
        {"reply-delay-ms", "MS", "answer MS milliseconds later than otherwise",
         [](Options& o, const std::string& v, std::string& e) {
             return set_ms(o.reply_delay, v, e);
         }},
        {"reply-jitter-ms", "MS",
         "answer a further random 0 to MS milliseconds later,\n"
         "drawn for each reply (see --seed)",
         [](Options& o, const std::string& v, std::string& e) {
             return set_ms(o.reply_jitter, v, e);
         }},
        {"baud", "N",
         "behave like the wire at N bit/s, 8N1: answer no sooner\n"
         "than the command's last byte would have arrived plus\n"
         "t3.5 (3.5 characters of 11 bits, a fixed 1.75 ms above\n"
         "19200 bit/s), then write one byte per character time\n"
         "(10 bits), keeping to absolute deadlines; without it,\n"
         "replies go out at once, in one write",
         [](Options& o, const std::string& v, std::string& e) { return set_baud(o.baud, v, e); }},
        {"drain-baud", "N",
         "read what the controller writes no faster than the wire\n"
         "at N bit/s carries it (10 bits a character), so that a\n"
         "flood of writes fills the pseudo-terminal and blocks\n"
         "the writer as a real bus would; independent of --baud",
         [](Options& o, const std::string& v, std::string& e) {
             return set_baud(o.drain_baud, v, e);
         }},
        {"help", nullptr, "print this help and exit", nullptr},
    };
    return table;
}

// Gives "--gates=LIST" for an option with a value and "--echo" for a flag.
std::string synopsis(const OptionEntry& entry) {
    std::string written = std::string("--") + entry.name;
    if (entry.argument != nullptr) {
        written += std::string("=") + entry.argument;
    }
    return written;
}

const OptionEntry* find_option(const std::string& name) {
    for (const OptionEntry& entry : option_table()) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// Applies the option at args[i], and its value at args[i + 1] when written
// apart; advances i past what it used.
bool apply_option(const std::vector<std::string>& args, std::size_t& i, CommandLine& line) {
    const std::string& arg = args[i++];
    // compare() looks at no more than the first two characters and copes with shorter text, so "",
    // "-" and "-x" all end here as unexpected arguments, not as options.
    if (arg.compare(0, 2, "--") != 0) {
        line.error = "unexpected argument \"" + arg + "\"";
        return false;
    }
    const auto equals = arg.find('=');
    // For "--gates=1-4", `equals` is 7, so 5 characters from index 2 give "gates". Without '=' the
    // rest of the argument is the name. Only the first '=' splits, so a value such as a path may
    // contain more of them. A bare "--" gives an empty name, which no row has.
    const std::string name = arg.substr(2, equals == arg.npos ? arg.npos : equals - 2);
    const OptionEntry* entry = find_option(name);
    if (entry == nullptr) {
        line.error = "unknown option --" + name;
        return false;
    }
    // Must come before the call through `apply` below, which is null for this row. The result is
    // true because nothing is wrong; the caller sees kHelp and stops.
    if (entry->apply == nullptr) {
        line.action = CommandLine::Action::kHelp;
        return true;
    }
    std::string value;
    // A value after '=' wins, even an empty one: "--link=" passes "" on, and set_path() refuses
    // it. Otherwise the next argument is taken whatever it looks like, so "--link --echo" makes
    // "--echo" the path.
    if (entry->argument != nullptr && equals != arg.npos) {
        value = arg.substr(equals + 1);
    } else if (entry->argument != nullptr && i < args.size()) {
        value = args[i++];
    } else if (entry->argument != nullptr || equals != arg.npos) {
        // Two cases meet here: an option that needs a value is the last argument, or a flag was
        // written with '='. A flag without '=' passes by with `value` empty.
        line.error = "--" + name + (entry->argument ? " needs a value" : " takes no value");
        return false;
    }
    std::string why;
    // The setters do not know which option they serve, so the name is added here: "--link: the
    // path is empty".
    if (!entry->apply(line.options, value, why)) {
        line.error = "--" + name + ": " + why;
        return false;
    }
    return true;
}

std::string check_bus(const Options& options) {
    // The two tests are equal when both paths are empty and when both are given, so one comparison
    // catches no bus and two buses alike.
    if (options.link_path.empty() == options.device_path.empty()) {
        return "give exactly one of --link and --device";
    }
    return "";
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    std::string unused;
    // Set before the loop so that a --gates option replaces it. The optional is dereferenced
    // unchecked, which relies on kDefaultGates being a valid list; an edit that made it malformed
    // would be undefined behaviour here, not an error message.
    line.options.gates = *parse_gate_list(kDefaultGates, unused);
    // The loop has no step of its own: apply_option() moves i on by one, or by two when the value
    // stands apart, so it always ends.
    for (std::size_t i = 0; i < args.size();) {
        if (!apply_option(args, i, line)) {
            line.action = CommandLine::Action::kUsageError;
            return line;
        }
        // Returning here skips check_bus(), so --help works without --link or --device. Arguments
        // after it are not looked at, but an error before it has already ended the reading.
        if (line.action == CommandLine::Action::kHelp) {
            return line;
        }
    }
    // Has to wait for the last argument, as --link and --device may stand anywhere. An empty text
    // means the check passed, and `action` keeps its default, kRun.
    line.error = check_bus(line.options);
    if (!line.error.empty()) {
        line.action = CommandLine::Action::kUsageError;
    }
    return line;
}

std::vector<std::string> option_synopses() {
    std::vector<std::string> synopses;
    for (const OptionEntry& entry : option_table()) {
        synopses.push_back(synopsis(entry));
    }
    return synopses;
}

// Only the rows for options and for input commands come from tables. The text around them, with
// the status codes and the lines of standard output, is written by hand and must be changed along
// with the behaviour it describes.
std::string help_text() {
    std::ostringstream text;
    text << "Usage: gate-sim (--link=PATH | --device=PATH) [OPTION]...\n"
            "Plays the gates of one Modbus RTU gate bus. Each command frame (function 6,\n"
            "register 0x0505, good CRC16/MODBUS) addressed to one of its gates gets one\n"
            "status reply: address, 03, 02, status high, status low, CRC low, CRC high.\n"
            "Frames are found anywhere in the stream of bytes received.\n"
            "\n"
            "Options (--name=VALUE or --name VALUE; the last of a repeated option counts):\n";
    // The two leading spaces belong to the head given to help_rows(), as in input_command_help(),
    // so both lists are indented alike.
    for (const OptionEntry& entry : option_table()) {
        text << help_rows("  " + synopsis(entry), entry.help);
    }
    text << "\n"
            "Status code of the reply, by the value commanded; \"again\" means the same\n"
            "value as that gate's command before:\n"
            "  1 green                opening (2), again: opened (3)\n"
            "  2 yellow               stopping (8), again: studdy (9)\n"
            "  3 red                  closing (4), again: closed (5)\n"
            "  0 and any other value  initilized (1)\n"
            "\n"
            "Commands on standard input, one a line, each answered by one line on standard\n"
            "output, \"ok \" and the command as given, or \"error: \" and why; N is a gate\n"
            "on the bus. They are read while the bus runs; the end of standard input\n"
            "leaves everything as it is.\n"
         << input_command_help()
         << "\n"
            "Standard output, one line each, bytes in hexadecimal:\n"
            "  ready on PATH          the bus is open; always the first line, and again\n"
            "                         when a bus unplugged is back\n"
            "  rx BYTES               a command frame received, for any address\n"
            "  ignored BYTES          a command frame that a half-duplex gate missed,\n"
            "                         busy answering\n"
            "  skip BYTES             bytes received that are in no command frame\n"
            "  echo BYTES             bytes echoed (--echo), once written\n"
            "  tx BYTES               a reply, once its last byte is written\n"
            "  tx BYTES corrupted     a reply changed by --corrupt, once written\n"
            "  drop BYTES             a reply left out by --drop\n"
            "  noise BYTES            noise bytes, once written\n"
            "  ok COMMAND             a command on standard input, done\n"
            "  error: REASON          a command on standard input, refused\n"
            "  state A=V ...          the answer to state\n"
            "\n"
            "SIGINT and SIGTERM end it: the link is removed and the exit status is 0.\n"
            "Exit status 1 when the bus cannot be opened or fails, 2 for a bad command\n"
            "line.\n";
    return text.str();
}

}  // namespace gatesim
