#include "above_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <readline/readline.h>

void print_above_prompt(void (*work)())
{
    fflush(stdout);
    char *held = nullptr;
    size_t held_len = 0;
    FILE *hold = open_memstream(&held, &held_len);
    if (hold == nullptr) {
        work();
        return;
    }
    // The C library lets stdout be pointed elsewhere; the line editor keeps
    // its own stream to the terminal.
    FILE *screen = stdout;
    stdout = hold;
    work();
    stdout = screen;
    fclose(hold);

    if (held_len > 0) {
        // From the end of the typed text, so a line that wraps is not cut.
        int point = rl_point;
        rl_point = rl_end;
        rl_redisplay();
        fputc('\n', stdout);
        fwrite(held, 1, held_len, stdout);
        if (held[held_len - 1] != '\n')
            fputc('\n', stdout);
        fflush(stdout);
        rl_point = point;
        rl_on_new_line();
        rl_redisplay();
    }
    free(held);
}
