#include "terminal_text.h"

#include "text_escape.h"

#include <cstdio>
#include <unistd.h>

std::string escape_controls(std::string_view text)
{
    // The daemon's lines and tables stay as they are, and so does what is
    // not UTF-8 but no control either: only what a terminal would act on
    // changes.
    return escape_text(
        text,
        {.keep_tab_and_line_feed = true, .keep_stray_bytes = true, .escape_backslash = false});
}

void put_daemon_text(std::string_view text)
{
    if (isatty(STDOUT_FILENO)) {
        std::string shown = escape_controls(text);
        fwrite(shown.data(), 1, shown.size(), stdout);
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
    }
}
