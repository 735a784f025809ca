// The harness's script parser and log escapes, in-process.
#include "numbers.h"
#include "sim_script.h"

#include <gtest/gtest.h>

namespace
{

TEST(SimScript, ParsesCommandsWithTheirNumbers)
{
    // The comment after # is dropped; args keeps each word as written and values holds its number.
    const ParsedLine p = parse_script_line("  ioctl 0x7 12 # erase the chip");
    ASSERT_TRUE(p.command);
    EXPECT_EQ(p.command->verb, ScriptVerb::ioctl);
    EXPECT_EQ(p.command->args, (std::vector<std::string>{"0x7", "12"}));
    EXPECT_EQ(p.command->values, (std::vector<uint64_t>{7, 12}));
    EXPECT_EQ(p.error, "");
}

TEST(SimScript, BlankAndCommentLinesCarryNoCommand)
{
    // A lone carriage return counts as blank too.
    for (const char *line : {"", "   ", "# load", "\t#", "\r"}) {
        const ParsedLine p = parse_script_line(line);
        EXPECT_FALSE(p.command) << line;
        EXPECT_EQ(p.error, "") << line;
    }
}

TEST(SimScript, NumbersAreDecimalOrHexadecimal)
{
    // The second argument is the largest value accepted: 0x20 is 32, above the limit of 31.
    EXPECT_EQ(parse_number("0", 10), 0u);
    EXPECT_EQ(parse_number("0010", 10), 10u);
    EXPECT_EQ(parse_number("0x1F", 31), 31u);
    EXPECT_EQ(parse_number("0x20", 31), std::nullopt);
    EXPECT_EQ(parse_number("4294967295", UINT32_MAX), UINT32_MAX);
    EXPECT_EQ(parse_number("4294967296", UINT32_MAX), std::nullopt);
    EXPECT_EQ(parse_number("18446744073709551616", UINT64_MAX), std::nullopt);
    // No sign, spaces or bare prefix, and hex digits need 0x, so "1f" fails.
    for (const char *bad : {"", "0x", "x1", "1f", "-1", "+1", " 1", "1 "})
        EXPECT_EQ(parse_number(bad, UINT64_MAX), std::nullopt) << bad;
    // parse_hex_word takes hex with or without 0x; "10000" is 0x10000, more than 16 bits.
    EXPECT_EQ(parse_hex_word("89"), 0x89);
    EXPECT_EQ(parse_hex_word("0xFFFF"), 0xFFFF);
    EXPECT_EQ(parse_hex_word("10000"), std::nullopt);
}

TEST(SimScript, LogEscapesAreThoseOfC)
{
    EXPECT_EQ(c_escape("a\"b\\c\td\r\n"), "a\\\"b\\\\c\\td\\r\\n");
    // The explicit length keeps the NUL; control bytes, DEL and NUL come out as three-digit octal.
    EXPECT_EQ(c_escape(std::string_view("\x01\x7f\0", 3)), "\\001\\177\\000");
}

} // namespace
