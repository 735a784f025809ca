// flashkm-sim's script reader. Each line: a command, an error or nothing,
// never two; a command has its verb's argument count, its values are the
// numbers an independent reading of the words gives (an ioctl's command
// also by name), within the verb's limits, and what follows a '#' changes nothing. c_escape gives printable
// ASCII that reads back as the text. The whole input as a script against a
// small chip: status 0 with no complaint, or 2 with one complaint naming a
// line no earlier than the first bad one.
#include "kernel_host.h"
#include "sim_script.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace
{

// The number in text as written, decimal or after 0x hexadecimal.
std::optional<uint64_t> read_number(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The module's command numbers by the names a script may give them.
std::optional<uint64_t> ioctl_number(std::string_view word)
{
    static constexpr std::string_view names[] = {"set_addr", "read", "program", "erase",
                                                 "nop",      "size", "test",    "chip_erase"};
    for (uint64_t n = 0; n < std::size(names); n++)
        if (word == names[n])
            return n;
    return read_number(word);
}

std::string c_unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char c = text.at(++i);
        if (c >= '0' && c <= '7') {
            out += static_cast<char>((c - '0') * 64 + (text.at(i + 1) - '0') * 8 +
                                     (text.at(i + 2) - '0'));
            i += 2;
        } else {
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
    }
    return out;
}

bool blank_only(std::string_view text)
{
    return text.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

void check_line(std::string_view line)
{
    const ParsedLine parsed = parse_script_line(line);
    const std::string_view code = line.substr(0, line.find('#'));
    if (!parsed.command) {
        if (parsed.error.empty() != blank_only(code))
            abort();
        return;
    }
    if (!parsed.error.empty())
        abort();
    const ScriptCommand &cmd = *parsed.command;
    if (cmd.args.size() != cmd.values.size())
        abort();
    std::string canonical;
    for (size_t i = 0; i < cmd.args.size(); i++) {
        const bool command_word = cmd.verb == ScriptVerb::ioctl && i == 0;
        const auto value = command_word ? ioctl_number(cmd.args[i]) : read_number(cmd.args[i]);
        if (!value || *value != cmd.values[i] || *value > UINT32_MAX)
            abort();
        canonical += " " + cmd.args[i];
    }
    // The same words, spaced anew and with a comment, read the same.
    const size_t first = code.find_first_not_of(" \t\r\v\f");
    const std::string verb(code.substr(first, code.find_first_of(" \t\r\v\f", first) - first));
    const ParsedLine respaced = parse_script_line("\t" + verb + canonical + " # note");
    if (!respaced.command || respaced.command->verb != cmd.verb ||
        respaced.command->values != cmd.values || respaced.command->args != cmd.args)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t lines = 0, first_bad = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        lines++;
        check_line(line);
        if (first_bad == 0 && !parse_script_line(line).error.empty())
            first_bad = lines;
        at = end + 1;
    }

    const std::string escaped = c_escape(text);
    for (unsigned char c : escaped)
        if (c < 0x20 || c > 0x7e)
            abort();
    if (c_unescape(escaped) != text)
        abort();

    static NorChip chip;
    NorConfig config;
    config.size = 0x10000;
    chip_init(chip, config);
    host_reset(&chip);
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_len = 0, err_len = 0;
    FILE *out = open_memstream(&out_text, &out_len);
    FILE *err = open_memstream(&err_text, &err_len);
    const int status = size ? run_script(in, out, err, chip) : 0;
    if (in)
        fclose(in);
    fclose(out);
    fclose(err);
    const std::string complaint(err_text, err_len);
    free(out_text);
    free(err_text);
    if (status == 0 && (!complaint.empty() || first_bad != 0))
        abort();
    if (status == 2) {
        unsigned long line = 0;
        if (sscanf(complaint.c_str(), "flashkm-sim: line %lu: ", &line) != 1 || line == 0 ||
            line > lines || (first_bad != 0 && line > first_bad) ||
            complaint.find('\n') != complaint.size() - 1)
            abort();
    } else if (status != 0) {
        abort();
    }
    return 0;
}
