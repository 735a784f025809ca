#include "completion.h"

#include "arg_completion.h"
#include "command_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/readline.h>
#include <strings.h>

namespace
{

size_t next_entry = 0;
size_t text_len = 0;

} // namespace

char *command_name_generator(const char *text, int state)
{
    if (state == 0) {
        next_entry = 0;
        text_len = strlen(text);
    }
    while (next_entry < command_table.size()) {
        const char *word = command_table[next_entry++].word;
        if (strncasecmp(word, text, text_len) == 0)
            return strdup(word);
    }
    return nullptr;
}

char *no_match_generator(const char *, int)
{
    return nullptr;
}

char **complete_line(const char *text, int start, int)
{
    // Never the line editor's own fallback, which offers file names.
    rl_attempted_completion_over = 1;
    if (start == 0)
        return rl_completion_matches(text, command_name_generator);
    return complete_argument(text, start);
}
