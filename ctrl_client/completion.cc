/*
 * Readline completion for the shell: a word starting at column 0 completes from the command table,
 * any later word goes to complete_argument.
 */
#include "completion.h"

#include "arg_completion.h"
#include "command_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/readline.h>
#include <vector>

namespace
{

// Matches for the current word, refilled when readline calls with state 0 and then handed out one
// per call.
std::vector<const command_entry *> begun;
size_t next_entry = 0;

} // namespace

char *command_name_generator(const char *text, int state)
{
    if (state == 0) {
        begun.clear();
        find_command(text, &begun);
        next_entry = 0;
    }
    if (next_entry == begun.size())
        return nullptr;
    // strdup because readline frees each match it is given.
    return strdup(begun[next_entry++]->word);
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
