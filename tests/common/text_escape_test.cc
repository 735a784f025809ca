// The terminal escaper under both rule sets in use: orvctl's for the
// daemon's text, orvd-sim's for the names in its replies.
#include "text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

constexpr EscapeRules daemon_text{
    .keep_tab_and_line_feed = true, .keep_stray_bytes = true, .escape_backslash = false};
constexpr EscapeRules one_line_name{
    .keep_tab_and_line_feed = false, .keep_stray_bytes = false, .escape_backslash = true};

TEST(TextEscape, ControlsAreEscapedUnderEitherRulesAndTheRestAsTheRulesSay)
{
    // Control bytes, whether C0, DEL, or C1 as UTF-8 or as a raw byte, become \xNN under both rule
    // sets. Tab and line feed survive only under daemon_text. one_line_name doubles a backslash,
    // so the input \x41 stays distinct from an escaped byte. 0xff and 0xe6 are kept only by
    // daemon_text, while 0x97 lies in C1 and is escaped by both.
    const struct {
        const char *name;
        std::string in, daemon_text, one_line_name;
    } cases[] = {
        {"C0 and DEL", "a\x1b[2J\r\x7f", "a\\x1b[2J\\x0d\\x7f", "a\\x1b[2J\\x0d\\x7f"},
        {"C1 as UTF-8 and raw", "\xc2\x9b|\x9b", "\\xc2\\x9b|\\x9b", "\\xc2\\x9b|\\x9b"},
        {"printable UTF-8", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
        {"tab and line feed", "a\tb\n", "a\tb\n", "a\\x09b\\x0a"},
        {"a backslash", "a\\x41", "a\\x41", "a\\\\x41"},
        {"stray bytes above C1", "\xff\xe6\x97", "\xff\xe6\\x97", "\\xff\\xe6\\x97"},
        {"nothing", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_text(c.in, daemon_text), c.daemon_text);
        EXPECT_EQ(escape_text(c.in, one_line_name), c.one_line_name);
    }
}

} // namespace
