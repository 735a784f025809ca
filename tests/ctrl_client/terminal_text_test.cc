#include "terminal_text.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

struct Case {
    std::string in;
    std::string shown;
};

TEST(TerminalText, EscapesEveryControlCharacterAndNothingElse)
{
    const Case cases[] = {
        {"ssid=home\tid=0\n", "ssid=home\tid=0\n"},
        // A window title, a bell and a cleared screen.
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\x01\x1f\x7f ~", "\\x0d\\x01\\x1f\\x7f ~"},
        // C1 as UTF-8 (U+009B, U+0080, U+009F) and as stray raw bytes.
        {"a\xc2\x9b"
         "2J\xc2\x80\xc2\x9f",
         "a\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
        {"\x9b"
         "2J \x80\x9f",
         "\\x9b2J \\x80\\x9f"},
        // Characters whose UTF-8 bytes fall in 0x80-0x9f stay readable.
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0\xc2\xa9",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0\xc2\xa9"},
        // Not UTF-8: an overlong ESC, a surrogate, a cut sequence. Their
        // bytes in 0x80-0x9f are escaped; the others cannot act on a terminal.
        {"\xc0\x9b", "\xc0\\x9b"},
        {"\xed\xa0\x80", "\xed\xa0\\x80"},
        {"\xe6\x97", "\xe6\\x97"},
        {"\xe6\x97\x1b", "\xe6\\x97\\x1b"},
        {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\xff\xfe"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(escape_controls(c.in), c.shown) << c.in;
}

} // namespace
