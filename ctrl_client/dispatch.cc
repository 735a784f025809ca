#include "dispatch.h"

#include "command_table.h"

#include <cstdio>
#include <span>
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
    if (begun.size() > 1) {
        printf("Ambiguous command '%s'; possible commands:", typed);
        for (const command_entry *e : begun)
            printf(" %s", e->word);
        printf("\n");
    } else {
        printf("Unknown command '%s'\n", typed);
    }
}
