/*
 * Clears readline's visible line once, before the first output, and remembers whether that output
 * left its last line open; restore_edited_line then ends that line and redraws the prompt and
 * typed text.
 */
#include "above_prompt.h"

#include <cstdio>
#include <readline/readline.h>

namespace
{

bool line_cleared = false;
bool mid_line = false; // the last output did not end its line

} // namespace

void above_prompt_output(out_kind kind, std::string_view text)
{
    // An empty event still clears the line; other kinds return here, so text.back() below never
    // sees empty text.
    if (text.empty() && kind != out_kind::event)
        return;
    if (!line_cleared) {
        rl_clear_visible_line();
        line_cleared = true;
    }
    print_output(kind, text);
    mid_line = kind != out_kind::event && text.back() != '\n';
}

void restore_edited_line()
{
    if (!line_cleared)
        return;
    if (mid_line)
        fputc('\n', stdout);
    line_cleared = false;
    mid_line = false;
    rl_on_new_line();
    rl_redisplay();
    fflush(stdout);
}
