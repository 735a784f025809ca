// norflash: puts a flash image made by sizetag (or any file) into the
// board's NOR flash through the flash_ctl device, and reads it back.
#include "commands.h"
#include "numbers.h"
#include "progress.h"
#include "report.h"
#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

// Counts the words of a synopsis as its spaces plus one, and an empty synopsis as none; "IMAGE
// FILE" has one space and so gives 2. Words must be separated by single spaces.
constexpr size_t arg_count(std::string_view synopsis)
{
    return synopsis.empty() ? 0 : 1 + size_t(std::count(synopsis.begin(), synopsis.end(), ' '));
}

std::string usage_string()
{
    // Each command's name and synopsis are padded with spaces to this column, and each newline in
    // its help continues at the same indent. The resize also cuts a longer start to the column.
    constexpr size_t help_column = 28;
    std::string text =
        "usage: norflash [-d NODE] [-j FILE] [-l LENGTH] [-q] [--wait] [--progress-fd N] COMMAND "
        "[ARG...]\n"
        "Writes and reads the NOR flash through the flash_ctl device (NODE, default\n"
        "/dev/flash_ctl), one 64 KiB block at a time. A write erases a block only when\n"
        "it must, keeps everything outside its range (journalled in FILE, default\n"
        "/var/lib/norflash/journal, while the block is erased), programs only the words\n"
        "that differ and reads them back.\n";
    for (const CommandEntry &c : command_table()) {
        std::string line = "  " + std::string(c.name);
        if (!c.synopsis.empty())
            line += " " + std::string(c.synopsis);
        line.resize(help_column, ' ');
        for (const char ch : c.help)
            line += ch == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, ch);
        text += line + "\n";
    }
    return text +
           "IMAGE and FILE may be - for standard input or output. Numbers are decimal or\n"
           "hexadecimal after 0x. -q prints nothing but errors. --wait waits for another\n"
           "norflash to finish instead of refusing. --progress-fd N writes \"PERCENT DONE\n"
           "TOTAL\" lines to descriptor N.\n"
           "Exit status: 0 done, 1 failed or refused, 2 usage error, 130 stopped by a signal.\n";
}

// Built once, before main runs, so the help and every usage error print the same text.
const std::string usage_text = usage_string();

} // namespace


int main(int argc, char **argv)
{
    Run run;
    bool quiet = false;
    int progress_fd = -1;
    // Set up first so that usage errors while the options are read already have somewhere to go.
    // It is called again once -q and the output stream are known.
    report_init(false, stdout, stderr, usage_text);
    int i = 1;
    // Options end at the first argument that does not start with a dash, or that is a lone "-".
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string_view arg = argv[i];
        // -d and -j take whatever argument follows, even one that starts with a dash.
        const bool has_value = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text.c_str(), stdout);
            return 0;
        }
        if (arg == "-q") {
            quiet = true;
        } else if (arg == "--wait") {
            run.wait = true;
        } else if (arg == "-d" || arg == "-j") {
            if (!has_value)
                return usage_error(std::string(arg) + " needs a " +
                                   (arg == "-d" ? "node" : "file"));
            (arg == "-d" ? run.node : run.journal) = argv[++i];
        } else if (arg == "-l") {
            // -l's value is the next argument, bounded by UINT32_MAX. i moves past it only after
            // it parsed.
            const auto value = parse_number(has_value ? argv[i + 1] : "", UINT32_MAX);
            if (!value)
                return usage_error("-l needs a length");
            run.length = uint32_t(*value);
            ++i;
        } else if (arg == "--progress-fd") {
            const auto value = parse_number(has_value ? argv[i + 1] : "", INT32_MAX);
            // F_GETFD fails on a descriptor that is not open, so a closed number is refused here,
            // before any work starts.
            if (!value || fcntl(int(*value), F_GETFD) < 0)
                return usage_error("--progress-fd needs an open descriptor");
            progress_fd = int(*value);
            ++i;
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }
    if (i == argc)
        return usage_error("no command given");

    const std::string_view name = argv[i];
    const CommandEntry *command = find_command(name);
    if (!command)
        return usage_error("unknown command " + std::string(name));
    // The arguments after the command must match its synopsis's word count exactly.
    run.args = std::span<char *const>(argv + i + 1, size_t(argc - i - 1));
    const size_t argc_wanted = arg_count(command->synopsis);
    if (run.args.size() != argc_wanted)
        return usage_error(std::string(name) + " takes " + std::to_string(argc_wanted) +
                           (argc_wanted == 1 ? " argument" : " arguments"));
    // This tests whether -l was given at all, so even -l 0 is refused for a command other than
    // write.
    if (run.length && command->run != cmd_write)
        return usage_error("-l goes with write only");

    // When standard output carries the data, what norflash says goes to
    // standard error.
    const bool data_out = command->data_to_stdout_at && std::strcmp(run.args.back(), "-") == 0;
    std::FILE *said = data_out ? stderr : stdout;
    // The rewritten progress line is shown only when not quiet and the chosen stream is a
    // terminal. The --progress-fd lines are sent either way.
    progress_init(!quiet && isatty(fileno(said)) != 0, progress_fd, said);
    report_init(quiet, said, stderr, usage_text);
    // Until this call, the stop signals keep their default action.
    signals_catch();
    return command->run(run);
}
