#include "dispatch.h"

#include "command_table.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <strings.h>

namespace
{

void run_entry(const command_entry &e, orv_ctrl *connection, int count, char *words[])
{
    e.run(e, connection, std::span<const char *const>(words + 1, static_cast<size_t>(count - 1)));
}

} // namespace

void dispatch_command(orv_ctrl *connection, int count, char *words[])
{
    const char *typed = words[0];
    size_t typed_len = strlen(typed);
    const command_entry *found = nullptr;
    int matches = 0;
    for (const auto &e : command_table) {
        if (strncasecmp(typed, e.word, typed_len) != 0)
            continue;
        if (strcasecmp(typed, e.word) == 0) {
            run_entry(e, connection, count, words);
            return;
        }
        found = &e;
        matches++;
    }
    if (matches > 1) {
        printf("Ambiguous command '%s'; possible commands:", typed);
        for (const auto &e : command_table)
            if (strncasecmp(typed, e.word, typed_len) == 0)
                printf(" %s", e.word);
        printf("\n");
    } else if (matches == 1) {
        run_entry(*found, connection, count, words);
    } else {
        printf("Unknown command '%s'\n", typed);
    }
}
