/*
 * Runs a command word found by find_command, passing the later words as a span, or reports why
 * none ran.
 */
#include "dispatch.h"

#include "command_table.h"
#include "session.h"

#include <span>
#include <string>
#include <vector>

void dispatch_command(orv_ctrl *connection, int count, char *words[])
{
    const char *typed = words[0];
    std::vector<const command_entry *> begun;
    if (const command_entry *e = find_command(typed, &begun)) {
        e->run(*e, connection,
               std::span<const char *const>(words + 1, static_cast<size_t>(count - 1)));
        return;
    }
    // More than one word begun means ambiguous, listed in table order; none means unknown.
    if (begun.size() > 1) {
        std::string words_begun;
        for (const command_entry *e : begun)
            words_begun += std::string(" ") + e->word;
        show_message("Ambiguous command '%s'; possible commands:%s\n", typed, words_begun.c_str());
    } else {
        show_message("Unknown command '%s'\n", typed);
    }
}
