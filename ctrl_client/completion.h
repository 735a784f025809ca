// Command-word completion for the interactive shell's line editor.
#pragma once

// Readline generator over the command table: with state 0 it starts again at
// the first entry; each call returns a malloc'ed copy of the next word that
// begins with text (any case), or nullptr at the end of the table.
char *command_name_generator(const char *text, int state);

// Offers nothing.
char *no_match_generator(const char *text, int state);

// Attempted-completion hook: command words for the first word of the line
// (start 0), the arguments of arg_completion.h after it, never file names.
// Returns readline's match list, or nullptr.
char **complete_line(const char *text, int start, int end);
