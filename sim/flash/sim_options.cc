/*
 * Turns flashkm-sim's command-line words into a SimOptions. parse_sim_options walks the words and
 * looks each option up in a table whose setters parse and store the value, and it collects the
 * script or, in device mode, splits off the program after "--". Values go through numbers.h, so
 * sizes, counts, addresses and seeds take decimal or 0x hexadecimal, while --maker and --cfi-size
 * take hexadecimal words. check_sim_options then rejects combinations that parsing alone lets
 * through, and power_cut_line formats the line printed after a cut.
 */
#include "sim_options.h"

#include "numbers.h"

#include <string_view>

// Each option listed here has an entry in option_table below, so a change to one needs the other.
const char sim_usage[] =
    "usage: flashkm-sim [OPTIONS] [SCRIPT]\n"
    "       flashkm-sim [OPTIONS] --image FILE [DEVICE OPTIONS] -- PROGRAM [ARG...]\n"
    "Runs the flashkm module against a NOR chip model in the 16 MiB flash window.\n"
    "The script (file SCRIPT or standard input) holds one command a line:\n"
    "  load | unload | ioctl CMD ARG | peek ADDR | poke ADDR VALUE\n"
    "  log | cycles | reads | waits | state | dump\n"
    "CMD is a number or one of set_addr read program erase nop size test chip_erase.\n"
    "Options:\n"
    "  --size BYTES         chip size, a power of two from 64K to 32M (default 16M)\n"
    "  --maker HEX          word at word 0 after a bare 0x90 (default: 0x90 ignored)\n"
    "  --cfi-size HEX       CFI device-size code at word 0x27 (default log2 of the size)\n"
    "  --boot uniform|bottom|top|dual   where the 8 KiB sectors are (default dual)\n"
    "  --program-busy N     reads a word program stays busy (default 2)\n"
    "  --erase-busy N       reads a block or sector erase stays busy (default 3)\n"
    "  --chip-erase-busy N  reads a chip erase stays busy (default 5)\n"
    "  --stuck ADDR         the block or sector holding ADDR never finishes\n"
    "  --major-taken        another driver holds major 72 when the module loads\n"
    "  --map-fails          mapping the flash window fails\n"
    "  --power-cut N        the power fails right after the N-th bus write cycle made\n"
    "                       since the module loaded: an erase or word program that cycle\n"
    "                       starts is left part done, and flashkm-sim (device mode:\n"
    "                       PROGRAM, and any process that touches the chip afterwards)\n"
    "                       ends by SIGKILL, leaving the image as the chip is\n"
    "  --seed S             draws how far a cut operation got from S (default N), so the\n"
    "                       same N and S always leave the same words\n"
    "Device mode: PROGRAM runs with the node wired to the module on the chip, which\n"
    "loads at the first open; the exit status is PROGRAM's.\n"
    "  --image FILE         the chip's contents, little-endian; created erased if missing,\n"
    "                       else its length is the chip size\n"
    "  --node PATH          the device node PROGRAM opens (default /dev/flash_ctl)\n"
    "  --log FILE           append the kernel log to FILE (default: dropped)\n"
    "  --stats FILE         write the ioctl calls by command, the chip's busy time and\n"
    "                       the bus write cycles since the module loaded (bus_writes),\n"
    "                       the erases and the bus write that started each (erase_cycles)\n"
    "  --bare-only          answer the encoded ioctl numbers with 0, as an older module\n"
    "  --sync-image         sync the image's changed pages to its disk as each erase or\n"
    "                       word program ends (or is cut), so that the chip keeps every\n"
    "                       finished operation even when the whole system goes down\n";

namespace
{

// Takes an optional K or M suffix in either case and gives parse_number a limit of 32 MiB divided
// by the unit, so the product cannot pass the largest chip before nor_size_ok checks it. For "64K"
// the unit is 1024 and the limit 32768, and 64 × 1024 = 65536 is accepted. "3M" gives 3145728,
// which is not a power of two. "K" alone leaves an empty text, which parse_number rejects.
std::optional<uint32_t> parse_size(std::string_view text)
{
    uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k'))
        unit = 1024;
    else if (!text.empty() && (text.back() == 'M' || text.back() == 'm'))
        unit = 1024 * 1024;
    if (unit != 1)
        text.remove_suffix(1);
    const auto n = parse_number(text, (32u << 20) / unit);
    if (!n)
        return std::nullopt;
    const uint64_t size = *n * unit;
    if (!nor_size_ok(size))
        return std::nullopt;
    return uint32_t(size);
}

// Stores @value (empty for a flag) in @opts; false if it is no good.
using OptionSetter = bool (*)(SimOptions &opts, std::string_view value);

// A flag (takes_value false) is set with an empty value. A value comes after '=' or as the next
// word.
struct OptionEntry {
    std::string_view name;
    bool takes_value;
    OptionSetter set;
};

// @target keeps its old value when @value is not a number up to UINT32_MAX. Zero reads are
// accepted.
bool set_busy(unsigned &target, std::string_view value)
{
    const auto reads = parse_number(value, UINT32_MAX);
    if (reads)
        target = unsigned(*reads);
    return bool(reads);
}

// Up to four hex digits with 0x optional: "ffff" and "0xFFFF" both give 0xFFFF, and "12345" fails.
bool set_word(std::optional<uint16_t> &target, std::string_view value)
{
    const auto word = parse_hex_word(value);
    if (word)
        target = *word;
    return bool(word);
}

// Flag setters return the true they assign, so a flag never fails. An option given twice keeps its
// last value, except --stuck, which appends one address each time. The text options reject an
// empty value such as "--image=" because they return whether the stored string is non-empty.
constexpr OptionEntry option_table[] = {
    {"--help", false, [](SimOptions &o, std::string_view) { return o.help = true; }},
    {"-h", false, [](SimOptions &o, std::string_view) { return o.help = true; }},
    {"--major-taken", false, [](SimOptions &o, std::string_view) { return o.major_taken = true; }},
    {"--map-fails", false, [](SimOptions &o, std::string_view) { return o.map_fails = true; }},
    {"--size", true,
     [](SimOptions &o, std::string_view v) {
         const auto size = parse_size(v);
         if (size)
             o.chip.size = *size;
         o.size_given = o.size_given || bool(size);
         return bool(size);
     }},
    {"--maker", true, [](SimOptions &o, std::string_view v) { return set_word(o.chip.maker, v); }},
    {"--cfi-size", true,
     [](SimOptions &o, std::string_view v) { return set_word(o.chip.cfi_size, v); }},
    {"--boot", true,
     [](SimOptions &o, std::string_view v) {
         const auto boot = nor_boot_from_name(v);
         if (boot)
             o.chip.boot = *boot;
         return bool(boot);
     }},
    {"--program-busy", true,
     [](SimOptions &o, std::string_view v) { return set_busy(o.chip.program_busy, v); }},
    {"--erase-busy", true,
     [](SimOptions &o, std::string_view v) { return set_busy(o.chip.erase_busy, v); }},
    {"--chip-erase-busy", true,
     [](SimOptions &o, std::string_view v) { return set_busy(o.chip.chip_erase_busy, v); }},
    {"--stuck", true,
     [](SimOptions &o, std::string_view v) {
         const auto address = parse_number(v, UINT32_MAX);
         if (address)
             o.chip.stuck.push_back(uint32_t(*address));
         return bool(address);
     }},
    {"--power-cut", true,
     [](SimOptions &o, std::string_view v) {
         // A cut after cycle 0 is refused, since 0 means no cut: the value is stored but reported
         // bad.
         const auto n = parse_number(v, UINT64_MAX);
         if (n)
             o.power_cut = *n;
         return n && *n > 0;
     }},
    {"--seed", true,
     [](SimOptions &o, std::string_view v) {
         const auto seed = parse_number(v, UINT64_MAX);
         if (seed)
             o.seed = *seed;
         return bool(seed);
     }},
    {"--image", true, [](SimOptions &o, std::string_view v) { return !(o.image = v).empty(); }},
    {"--node", true, [](SimOptions &o, std::string_view v) { return !(o.node = v).empty(); }},
    {"--log", true, [](SimOptions &o, std::string_view v) { return !(o.log = v).empty(); }},
    {"--stats", true, [](SimOptions &o, std::string_view v) { return !(o.stats = v).empty(); }},
    {"--bare-only", false, [](SimOptions &o, std::string_view) { return o.bare_only = true; }},
    {"--sync-image", false, [](SimOptions &o, std::string_view) { return o.sync_image = true; }},
};

// Exact linear match, so "--siz" is an unknown option rather than an abbreviation.
const OptionEntry *find_option(std::string_view name)
{
    for (const OptionEntry &e : option_table)
        if (e.name == name)
            return &e;
    return nullptr;
}

} // namespace

std::optional<SimOptions> parse_sim_options(const std::vector<std::string> &args,
                                            std::string &error)
{
    SimOptions opts;
    bool options_done = false;
    bool have_script = false;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // The script is a word not starting with '-', a lone "-" (standard input, stored as an
        // empty script), or any word after a "--" that came before --image. A second script is an
        // error.
        if (options_done || arg == "-" || !arg.starts_with("-")) {
            if (have_script) {
                error = "more than one script given";
                return std::nullopt;
            }
            have_script = true;
            opts.script = arg == "-" ? "" : std::string(arg);
            continue;
        }
        // A "--" seen after --image ends the options: the words before it become settings for the
        // preloaded library and those after it the program. Without an earlier --image, "--" only
        // ends option parsing, so in "-- prog --image x" both prog and "--image" are taken as
        // scripts.
        if (arg == "--" && !opts.image.empty()) {
            opts.settings.assign(args.begin(), args.begin() + long(i));
            opts.program.assign(args.begin() + long(i) + 1, args.end());
            break;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }

        std::string_view name = arg;
        std::optional<std::string_view> value;
        // The split is at the first '=', so "--log=a=b" gives the value "a=b".
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionEntry *option = find_option(name);
        if (!option) {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
        if (!option->takes_value) {
            if (value) {
                error = "option " + std::string(name) + " takes no value";
                return std::nullopt;
            }
            option->set(opts, {});
            continue;
        }
        // Without '=', the next word is the value whatever it looks like: in "--seed --help",
        // "--help" goes to the seed setter, which rejects it.
        if (!value && i + 1 < args.size())
            value = args[++i];
        if (!value) {
            error = "option " + std::string(name) + " needs a value";
            return std::nullopt;
        }
        if (!option->set(opts, *value)) {
            error = "bad value for " + std::string(name) + ": " + std::string(*value);
            return std::nullopt;
        }
    }
    // This is checked after the loop because the script may come before or after --image.
    if (!opts.image.empty() && have_script) {
        error = "a script and --image exclude each other";
        return std::nullopt;
    }
    return opts;
}

// Cut 7 in "the erase of 0x0-0x1fff" gives "flashkm-sim: power cut after bus write 7 (in the erase
// of 0x0-0x1fff)". An empty @what gives "(no erase or program started)".
std::string power_cut_line(uint64_t cut, const std::string &what)
{
    return "flashkm-sim: power cut after bus write " + std::to_string(cut) + " (" +
           (what.empty() ? "no erase or program started" : "in " + what) + ")\n";
}

// node counts as given only when it differs from the default path, so "--node /dev/flash_ctl"
// without --image passes.
bool check_sim_options(const SimOptions &opts, std::string &error)
{
    const bool device_option = opts.node != SimOptions{}.node || !opts.log.empty() ||
                               !opts.stats.empty() || opts.bare_only || opts.sync_image;
    if (opts.image.empty() && device_option) {
        error = "--node, --log, --stats, --bare-only and --sync-image need --image";
        return false;
    }
    // seed is tested for presence, so even --seed 0 needs --power-cut.
    if (opts.seed && opts.power_cut == 0) {
        error = "--seed needs --power-cut";
        return false;
    }
    // With --help, --image needs no program.
    if (!opts.image.empty() && opts.program.empty() && !opts.help) {
        error = "--image needs -- PROGRAM";
        return false;
    }
    return true;
}
