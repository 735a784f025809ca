#include "sim_options.h"

#include "numbers.h"

#include <bit>
#include <string_view>

const char sim_usage[] =
    "usage: flashkm-sim [OPTIONS] [SCRIPT]\n"
    "Runs the flashkm module against a NOR chip model in the 16 MiB flash window.\n"
    "The script (file SCRIPT or standard input) holds one command a line:\n"
    "  load | unload | ioctl CMD ARG | peek ADDR | poke ADDR VALUE\n"
    "  log | cycles | reads | waits | state\n"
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
    "  --map-fails          mapping the flash window fails\n";

namespace
{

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
    if (size < 0x10000 || !std::has_single_bit(size))
        return std::nullopt;
    return uint32_t(size);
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
        if (options_done || arg == "-" || !arg.starts_with("-")) {
            if (have_script) {
                error = "more than one script given";
                return std::nullopt;
            }
            have_script = true;
            opts.script = arg == "-" ? "" : std::string(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }

        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        auto flag = [&](bool &target) {
            if (value)
                return false;
            target = true;
            return true;
        };
        auto take_value = [&]() -> std::optional<std::string_view> {
            if (value)
                return value;
            if (i + 1 < args.size())
                return std::string_view(args[++i]);
            return std::nullopt;
        };

        bool ok;
        if (name == "--help" || name == "-h") {
            ok = flag(opts.help);
        } else if (name == "--major-taken") {
            ok = flag(opts.major_taken);
        } else if (name == "--map-fails") {
            ok = flag(opts.map_fails);
        } else if (name == "--size" || name == "--maker" || name == "--cfi-size" ||
                   name == "--boot" || name == "--program-busy" || name == "--erase-busy" ||
                   name == "--chip-erase-busy" || name == "--stuck") {
            const auto text = take_value();
            if (!text) {
                error = "option " + std::string(name) + " needs a value";
                return std::nullopt;
            }
            ok = false;
            if (name == "--size") {
                if (const auto size = parse_size(*text)) {
                    opts.chip.size = *size;
                    ok = true;
                }
            } else if (name == "--maker" || name == "--cfi-size") {
                if (const auto word = parse_hex_word(*text)) {
                    (name == "--maker" ? opts.chip.maker : opts.chip.cfi_size) = *word;
                    ok = true;
                }
            } else if (name == "--boot") {
                if (const auto boot = nor_boot_from_name(*text)) {
                    opts.chip.boot = *boot;
                    ok = true;
                }
            } else if (name == "--stuck") {
                if (const auto address = parse_number(*text, UINT32_MAX)) {
                    opts.chip.stuck.push_back(uint32_t(*address));
                    ok = true;
                }
            } else if (const auto reads = parse_number(*text, UINT32_MAX)) {
                (name == "--program-busy" ? opts.chip.program_busy
                 : name == "--erase-busy" ? opts.chip.erase_busy
                                          : opts.chip.chip_erase_busy) = unsigned(*reads);
                ok = true;
            }
            if (!ok) {
                error = "bad value for " + std::string(name) + ": " + std::string(*text);
                return std::nullopt;
            }
        } else {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
        if (!ok) {
            error = "option " + std::string(name) + " takes no value";
            return std::nullopt;
        }
    }
    return opts;
}
