// Output of the shell's background work while a line is being typed: shown
// above the edited line, so that one prompt line stays, the last one.
#pragma once

#include "session.h"

#include <string_view>

// The shell's sink while the line editor's handler is installed. The first
// output clears the edited line (prompt and typed text, every row of it) and
// writes from its start; restore_edited_line draws it again.
void above_prompt_output(out_kind kind, std::string_view text);

// After output of above_prompt_output: ends its last line, then draws the
// prompt, the typed text and the cursor again below it. Does nothing when
// nothing was shown.
void restore_edited_line();
