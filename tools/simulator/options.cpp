/*
 * Parses the command line into Options from one table, kSwitches, which both the parser and the
 * usage text read. Each entry's set callback converts its value and stores it, and flags take no
 * value. parse_options walks argv from left to right, matches each argument exactly against the
 * switch names, and takes the next argument as the value when the switch has one. It stops at the
 * first unknown switch, missing value or refused value. A switch given twice keeps its last value.
 */
#include "options.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace tambrel_sim {
namespace {

// One switch: its name, the value it takes ("" for a flag), its help text and what it sets.
// `set` returns false for a value it cannot take.
struct Switch {
    const char* name;
    const char* value;
    const char* help;
    std::function<bool(Options&, const char*)> set;
};

// The whole text must be a number, with no trailing characters and no overflow (errno set), and it
// must not be negative.
bool to_double(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

// A leading '-' is refused before strtoull, which would otherwise wrap a negative number around.
// Base 0 takes decimal, 0x hex and leading-zero octal, so "010" is 8.
bool to_u64(const char* text, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    if(*text == '-') return false;
    out = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

// static_cast<T>(-1) is T's largest value, so for uint8_t the value 255 is kept and 256 is
// refused.
template <typename T>
bool to_unsigned(const char* text, T& out) {
    uint64_t value = 0;
    if(!to_u64(text, value) || value > static_cast<T>(-1)) return false;
    out = static_cast<T>(value);
    return true;
}

// The pointer-to-member picks which optional field to fill: double fields go through to_double and
// the others through to_unsigned into their own width. The field is set only when the conversion
// succeeds.
template <typename T>
std::function<bool(Options&, const char*)> set_number(std::optional<T> Options::*field) {
    return [field](Options& o, const char* v) {
        T value{};
        bool ok = false;
        if constexpr(std::is_floating_point_v<T>) {
            ok = to_double(v, value);
        } else {
            ok = to_unsigned(v, value);
        }
        if(ok) o.*field = value;
        return ok;
    };
}

// The text is stored even when empty, but an empty value is reported as refused, which ends the
// parse.
std::function<bool(Options&, const char*)> set_text(std::string Options::*field) {
    return [field](Options& o, const char* v) {
        o.*field = v;
        return *v != '\0';
    };
}

// Always succeeds, because it returns the value of the assignment, which is true.
std::function<bool(Options&, const char*)> set_flag(bool Options::*field) {
    return [field](Options& o, const char*) { return o.*field = true; };
}

// These are the same names that silence_point in fault_switches.cpp maps; a name accepted here but
// missing there would become Point::None.
constexpr std::string_view kSilencePoints[] = {"banner",       "menu",          "rate-list",   "handshake",
                                               "rate-updated", "next-command",  "slot-prompt", "send-prompt",
                                               "kermit-reply", "install-result"};

// Takes "POINT" or "kermit-reply:PACKET". Without a colon, substr(0, npos) is the whole text.
// Example: "kermit-reply:3" gives packet 3, "menu:3" is refused, and "kermit-reply" alone keeps
// packet 0.
bool set_silence(Options& o, const char* v) {
    const std::string_view text = v;
    const size_t colon = text.find(':');
    Si917Silence silence{std::string(text.substr(0, colon))};
    bool known = false;
    for(std::string_view point : kSilencePoints) known |= point == silence.point;
    if(!known) return false;
    if(colon != std::string_view::npos) {
        if(silence.point != "kermit-reply") return false;
        if(!to_unsigned(std::string(text.substr(colon + 1)).c_str(), silence.packet)) return false;
    }
    o.si917_silent = silence;
    return true;
}

// The entries are listed in usage order. The entry with an empty name and no set is only a
// continuation line of the help text; the parser skips entries without set, so "" can never match
// an argument.
const Switch kSwitches[] = {
    {"--image", "PATH", "image shared object to boot (default: the built tambrel_image)", set_text(&Options::image)},
    {"--card", "IMAGE", "SD card image in the slot (with --package: where the fresh card is kept)",
     set_text(&Options::card)},
    {"--package", "DIR", "a package folder as the package builder writes it (standing for /ext): put on a fresh card",
     set_text(&Options::package)},
    {"--flash", "PATH", "file that keeps the internal flash across runs", set_text(&Options::flash)},
    {"--pace", "FACTOR", "follow the wall clock (1: the device's own speed; default: as fast as possible)",
     [](Options& o, const char* v) { return to_double(v, o.pace); }},
    {"--max-seconds", "S", "stop after S seconds of virtual time (exit 5)",
     [](Options& o, const char* v) { return to_double(v, o.max_seconds); }},
    {"--resets", "N", "boot again after up to N reset requests (default 0: stop at the first)",
     [](Options& o, const char* v) { return to_unsigned(v, o.resets); }},
    {"--no-view", "", "no live view of the displays (it is off anyway when stdout is not a terminal)",
     set_flag(&Options::no_view)},
    {"--snapshots", "DIR", "PNG files of both displays, one per change and one at the end",
     set_text(&Options::snapshots)},
    {"--si917-out", "DIR", "write the images the Si917 received into DIR", set_text(&Options::si917_out)},
    {"--stage-counts", "", "print the flash operations and card writes done when each stage began",
     set_flag(&Options::stage_counts)},
    {"--stacks", "", "print every task's stack use at the end", set_flag(&Options::stacks)},
    {"--board-target", "N", "a board of hardware target N (0-255; default: the one this build is for)",
     set_number(&Options::board_target)},
    {"--no-card", "", "card fault: the slot is empty", set_flag(&Options::no_card)},
    {"--card-errors-from", "BLOCK", "card fault: every data block at or beyond BLOCK fails its CRC",
     set_number(&Options::card_errors_from_block)},
    {"--card-errors-after", "N", "card fault: after N good data blocks every block fails its CRC",
     set_number(&Options::card_errors_after_blocks)},
    {"--card-removed-at", "S", "card fault: the card is pulled out at S seconds of virtual time",
     set_number(&Options::card_removed_at)},
    {"--flash-erase-error", "N", "flash fault: the erase after N good erases fails",
     set_number(&Options::flash_erase_error)},
    {"--flash-program-error", "N", "flash fault: the program window after N good ones fails",
     set_number(&Options::flash_program_error)},
    {"--flash-stuck-busy", "N", "flash fault: after N operations the controller stays busy for good",
     set_number(&Options::flash_stuck_busy)},
    {"--si917-silent", "POINT", "Si917 fault: silent from POINT on (banner, menu, rate-list, handshake, rate-updated,",
     set_silence},
    {"", "", "  next-command, slot-prompt, send-prompt, kermit-reply[:PACKET], install-result)", nullptr},
    {"--si917-install-fails", "", "Si917 fault: the install reports \"Upgradation Failed\"",
     set_flag(&Options::si917_install_fails)},
    {"--si917-nak", "PACKET", "Si917 fault: Kermit packet PACKET (0: Send-Init) is answered with a NAK",
     set_number(&Options::si917_nak_packet)},
    {"--power-cut-at", "S", "power cut at S seconds of virtual time (exit 4)", set_number(&Options::power_cut_at)},
    {"--power-cut-after-flash", "N", "power cut when the Nth flash operation (erase or write) has ended",
     set_number(&Options::power_cut_after_flash)},
    {"--power-cut-after-card-write", "N", "power cut when the Nth card block has been written",
     set_number(&Options::power_cut_after_card_write)},
};

} // namespace

void print_usage(std::FILE* to) {
    std::fprintf(to, "usage: tambrel_sim [--card IMAGE | --package DIR] [options]\n"
                     "Boots the updater image on the simulated board and performs the update run.\n\n");
    for(const Switch& s : kSwitches) {
        // Name and value placeholder are joined by a space only when there is a placeholder, then
        // padded to 30 columns.
        const std::string left = std::string(s.name) + (*s.value ? " " : "") + s.value;
        std::fprintf(to, "  %-30s %s\n", left.c_str(), s.help);
    }
    std::fprintf(to, "\nExit status: 0 the run ended in \"Restarting...\" and the reset; 2 it ended on the error\n"
                     "screen; 3 a crash report; 4 a power cut; 5 --max-seconds ran out; 1 anything else\n"
                     "(no image, a card that cannot be made, a run that stopped without an outcome);\n"
                     "64 a wrong command line.\n");
}

std::optional<Options> parse_options(int argc, char** argv, bool& help) {
    Options o;
    help = false;
    // Starts at 1 to skip the program name. --help returns as soon as it is reached, so an error
    // in an earlier argument is reported instead.
    for(int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        }
        const Switch* match = nullptr;
        for(const Switch& s : kSwitches) {
            if(s.set && arg == s.name) match = &s;
        }
        if(match == nullptr) {
            std::fprintf(stderr, "tambrel_sim: unknown option %s\n", argv[i]);
            return std::nullopt;
        }
        const char* value = "";
        // The next argument is taken as the value even if it looks like a switch, so "--card
        // --no-card" uses "--no-card" as the card path.
        if(*match->value) {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "tambrel_sim: %s needs %s\n", match->name, match->value);
                return std::nullopt;
            }
            value = argv[++i];
        }
        // A refused value ends the parse, and the partly filled Options is thrown away.
        if(!match->set(o, value)) {
            std::fprintf(stderr, "tambrel_sim: %s cannot take \"%s\"\n", match->name, value);
            return std::nullopt;
        }
    }
    return o;
}

} // namespace tambrel_sim
