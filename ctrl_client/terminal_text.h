// What the daemon sends (replies, events) is the daemon's text, which an
// access point's name can fill with terminal controls. On a terminal it is
// shown with every control character escaped; anywhere else it goes out as
// it came, since scripts read it.
#pragma once

#include <string>
#include <string_view>

// The text with each control character written as \xNN (two lower-case hex
// digits): C0 but tab and line feed, DEL, and C1. The text is taken as UTF-8:
// C1 is escaped both as a raw byte 0x80-0x9f that belongs to no UTF-8
// sequence and as a UTF-8 encoded U+0080-U+009F (both of its bytes); every
// other character, and every other stray byte, is left as it is.
std::string escape_controls(std::string_view text);

// Writes the daemon's text to standard output: escaped when standard output
// is a terminal, unchanged otherwise.
void put_daemon_text(std::string_view text);
