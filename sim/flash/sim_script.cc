/*
 * Reads flashkm-sim's script line by line and runs each command against the host's module and the
 * chip model, printing results on the output. parse_script_line turns a line into a ScriptCommand
 * or an error, using a verb table with exact argument counts and per-argument limits. run_command
 * executes the command, and the first error of either kind stops run_script with status 2.
 */
#include "sim_script.h"

#include "kernel_host.h"
#include "numbers.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace
{

// argc is the exact count of words after the verb. max[i] is parse_number's limit for argument i.
struct VerbEntry {
    std::string_view name;
    ScriptVerb verb;
    size_t argc;
    std::array<uint64_t, 2> max; // largest value of each argument
    bool named_first = false;    // the first argument may be an ioctl command's name
};

// Arguments are 32 bits wide, as the board's unsigned long is.
constexpr VerbEntry verb_table[] = {
    {"load", ScriptVerb::load, 0, {}},
    {"unload", ScriptVerb::unload, 0, {}},
    {"ioctl", ScriptVerb::ioctl, 2, {UINT32_MAX, UINT32_MAX}, true},
    {"peek", ScriptVerb::peek, 1, {UINT32_MAX}},
    {"poke", ScriptVerb::poke, 2, {UINT32_MAX, 0xFFFF}},
    {"log", ScriptVerb::log, 0, {}},
    {"cycles", ScriptVerb::cycles, 0, {}},
    {"reads", ScriptVerb::reads, 0, {}},
    {"waits", ScriptVerb::waits, 0, {}},
    {"state", ScriptVerb::state, 0, {}},
    {"dump", ScriptVerb::dump, 0, {}},
};

// A command's number is its index in ioctl_names: "erase" gives 3, and an unknown word gives
// nothing.
std::optional<uint64_t> ioctl_by_name(std::string_view word)
{
    for (size_t n = 0; n < std::size(ioctl_names); ++n)
        if (ioctl_names[n] == word)
            return n;
    return std::nullopt;
}

bool is_blank(char c)
{
    // Newline is left out because run_script strips it. A '\r' from a CRLF line counts as blank,
    // so such lines parse the same.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// "  peek\t0x10  " gives ["peek", "0x10"]. The views point into @line and last only as long as it
// does.
std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        size_t end = at;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

const char *major72_name(Major72 owner)
{
    switch (owner) {
    case Major72::flash_ctl:
        return "flash_ctl";
    case Major72::other:
        return "other";
    case Major72::none:
        break;
    }
    return "none";
}

// Every word that is not erased, so that the chip's contents can be
// compared with an image file: "dump N" and N pairs byte-address=word.
void dump_words(std::FILE *out, const NorChip &chip)
{
    // Erased words are counted first so that the total can lead the line. Addresses are word
    // indexes times two, in hex without 0x: word 9 holding 0x1234 prints " 12=1234".
    const auto erased = std::count(chip.array.begin(), chip.array.end(), uint16_t{0xFFFF});
    std::fprintf(out, "dump %zu", chip.array.size() - size_t(erased));
    for (uint32_t word = 0; word < chip.array.size(); ++word)
        if (chip.array[word] != 0xFFFF)
            std::fprintf(out, " %x=%04x", unsigned(word * 2), unsigned(chip.array[word]));
    std::fputc('\n', out);
}

// Runs one command; returns an error text when the command cannot run now.
std::string run_command(const ScriptCommand &cmd, std::FILE *out, NorChip &chip)
{
    switch (cmd.verb) {
    case ScriptVerb::load:
        if (host_loaded())
            return "the module is already loaded";
        std::fprintf(out, "load = %d\n", host_load());
        break;
    case ScriptVerb::unload:
        if (!host_loaded())
            return "the module is not loaded";
        host_unload();
        std::fputs("unload\n", out);
        break;
    case ScriptVerb::ioctl: {
        // The line echoes the arguments as typed, so "ioctl erase 0" prints "erase", not 3. An
        // empty result prints "no device".
        const auto result =
            host_ioctl(unsigned(cmd.values[0]), static_cast<unsigned long>(cmd.values[1]));
        std::fprintf(out, "ioctl %s %s = ", cmd.args[0].c_str(), cmd.args[1].c_str());
        if (result)
            std::fprintf(out, "%d\n", *result);
        else
            std::fputs("no device\n", out);
        break;
    }
    // Byte addresses are halved to word indexes, so an odd address names the word below it: 0x10
    // and 0x11 both reach word 8. chip_peek and chip_poke make no bus cycle and leave the chip's
    // mode alone. poke prints nothing.
    case ScriptVerb::peek:
        std::fprintf(out, "peek %s = 0x%04x\n", cmd.args[0].c_str(),
                     unsigned(chip_peek(chip, uint32_t(cmd.values[0] / 2))));
        break;
    case ScriptVerb::poke:
        chip_poke(chip, uint32_t(cmd.values[0] / 2), uint16_t(cmd.values[1]));
        break;
    case ScriptVerb::log:
        std::fprintf(out, "log \"%s\"\n", c_escape(host_take_log()).c_str());
        break;
    case ScriptVerb::cycles: {
        const auto cycles = host_take_cycles();
        std::fprintf(out, "cycles %zu", cycles.size());
        for (const BusCycle &c : cycles)
            std::fprintf(out, " %x=%x", unsigned(c.word), unsigned(c.value));
        std::fputc('\n', out);
        break;
    }
    case ScriptVerb::reads:
        std::fprintf(out, "reads %llu\n", static_cast<unsigned long long>(host_take_reads()));
        break;
    case ScriptVerb::waits:
        std::fprintf(out, "waits %llu\n", static_cast<unsigned long long>(host_take_waits()));
        break;
    case ScriptVerb::state:
        std::fprintf(out, "state chrdev=%s mapped=%s\n", major72_name(host_major72()),
                     host_mapped() ? "yes" : "no");
        break;
    case ScriptVerb::dump:
        dump_words(out, chip);
        break;
    }
    return {};
}

} // namespace

// Bytes are read as unsigned char so that 0x80 and up reach the octal branch: 0x1B becomes "\033"
// and 0xE9 "\351". The buffer holds the backslash, three digits and the terminator.
std::string c_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char octal[5];
                std::snprintf(octal, sizeof octal, "\\%03o", unsigned(c));
                escaped += octal;
            } else {
                escaped += char(c);
            }
        }
    }
    return escaped;
}

ParsedLine parse_script_line(std::string_view line)
{
    // '#' ends the line wherever it appears, even inside a word. A line that is blank or only a
    // comment returns neither a command nor an error.
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    const auto words = split_words(line);
    if (words.empty())
        return {};

    const VerbEntry *entry = nullptr;
    for (const VerbEntry &e : verb_table)
        if (e.name == words[0])
            entry = &e;
    if (!entry)
        return {std::nullopt, "unknown command \"" + std::string(words[0]) + "\""};
    if (words.size() - 1 != entry->argc)
        return {std::nullopt, std::string(entry->name) + " takes " + std::to_string(entry->argc) +
                                  (entry->argc == 1 ? " argument" : " arguments")};

    ScriptCommand cmd{entry->verb, {}, {}};
    for (size_t i = 0; i < entry->argc; ++i) {
        // For ioctl's first argument a number is tried first, then a command name. "ioctl erase
        // 0x20000" yields values 3 and 0x20000. A numeric command is not limited to 0-7.
        auto value = parse_number(words[i + 1], entry->max[i]);
        if (!value && i == 0 && entry->named_first)
            value = ioctl_by_name(words[i + 1]);
        if (!value)
            return {std::nullopt, "bad number \"" + std::string(words[i + 1]) + "\""};
        cmd.args.emplace_back(words[i + 1]);
        cmd.values.push_back(*value);
    }
    return {std::move(cmd), {}};
}

int run_script(std::FILE *in, std::FILE *out, std::FILE *err, NorChip &chip)
{
    char *buffer = nullptr;
    size_t capacity = 0;
    unsigned long number = 0;
    int status = 0;
    ssize_t length;

    // getline grows the buffer as needed, and the returned length lets a line hold NUL bytes.
    while ((length = getline(&buffer, &capacity, in)) >= 0) {
        ++number;
        std::string_view line(buffer, size_t(length));
        if (line.ends_with('\n'))
            line.remove_suffix(1);
        ParsedLine parsed = parse_script_line(line);
        std::string error = std::move(parsed.error);
        if (parsed.command)
            error = run_command(*parsed.command, out, chip);
        if (!error.empty()) {
            // Output is flushed before the message goes to @err, so when both reach one stream the
            // earlier results come first.
            std::fflush(out);
            std::fprintf(err, "flashkm-sim: line %lu: %s\n", number, error.c_str());
            status = 2;
            break;
        }
    }
    std::free(buffer);
    std::fflush(out);
    return status;
}
