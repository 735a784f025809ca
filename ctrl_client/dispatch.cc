#include "dispatch.h"

#include "command_table.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <strings.h>

void dispatch_command(orv_ctrl *connection, int count, char *words[])
{
    const char *typed = words[0];
    size_t typed_len = strlen(typed);
    int matches = 0;
    if (const command_entry *e = find_command(typed, &matches)) {
        e->run(*e, connection,
               std::span<const char *const>(words + 1, static_cast<size_t>(count - 1)));
        return;
    }
    if (matches > 1) {
        printf("Ambiguous command '%s'; possible commands:", typed);
        for (const auto &e : command_table)
            if (strncasecmp(typed, e.word, typed_len) == 0)
                printf(" %s", e.word);
        printf("\n");
    } else {
        printf("Unknown command '%s'\n", typed);
    }
}
