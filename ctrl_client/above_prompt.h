// Output of the shell's background work while a line is being typed.
#pragma once

// Runs work with standard output held back. Whatever it printed then goes
// out on lines of its own below the prompt line, after a line feed, and the
// prompt with the typed text and the cursor is drawn again below it. Work
// that prints nothing leaves the screen alone. Only while the line editor
// has its handler installed.
void print_above_prompt(void (*work)());
