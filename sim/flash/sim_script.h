// The script language of flashkm-sim: one command a line, '#' starts a
// comment, blank lines are ignored.
#pragma once

#include "flash_ctl.h"
#include "nor_chip.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ScriptVerb { load, unload, ioctl, peek, poke, log, cycles, reads, waits, state, dump };

struct ScriptCommand {
    ScriptVerb verb;
    std::vector<std::string> args; // as typed
    std::vector<uint64_t> values;  // the same, as numbers
};

struct ParsedLine {
    std::optional<ScriptCommand> command; // empty for a blank or comment line
    std::string error;                    // set when the line is bad
};

ParsedLine parse_script_line(std::string_view line);

// Runs the script read from @in against the module loaded over @chip,
// printing on @out. Returns the exit status: 0 after the last line, 2 at
// the first bad line, which is named on @err.
int run_script(std::FILE *in, std::FILE *out, std::FILE *err, NorChip &chip);

// @text with C escapes for the backslash, the double quote and controls.
// Not the terminal escaping of common/text_escape.h: a script's output is
// compared byte for byte with the kernel run's (tests/kernel/init.c), which
// prints the module's log as a C string, controls in octal.
std::string c_escape(std::string_view text);

// The module's command numbers 0-7 by name, as scripts and statistics give them.
inline constexpr std::string_view ioctl_names[] = {"set_addr", "read", "program", "erase",
                                                   "nop",      "size", "test",    "chip_erase"};
static_assert(std::size(ioctl_names) == FLASHKM_LAST + 1, "one name per command of flash_ctl.h");
