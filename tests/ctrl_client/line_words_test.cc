/*
 * Checks split_line_words, which splits a line into words on blanks only and writes its results
 * into that line's buffer. A quoted word runs to the line's last quote, and the tenth word takes
 * the rest of the line as it stands.
 */
#include "line_words.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The words point into line's buffer, so they are copied out before line goes.
std::vector<std::string> split(std::string line)
{
    char *words[max_line_words];
    int n = split_line_words(line.data(), words);
    return std::vector<std::string>(words, words + n);
}

TEST(LineWords, SplitsOnBlanksOnly)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split("status"), V{"status"});
    EXPECT_EQ(split("  level   3  "), (V{"level", "3"}));
    // A tab is not a separator.
    EXPECT_EQ(split("a\tb c"), (V{"a\tb", "c"}));
    EXPECT_EQ(split(""), V{});
    EXPECT_EQ(split("     "), V{});
}

TEST(LineWords, TenthWordTakesTheRestOfTheLine)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split("w 1 2 3 4 5 6 7 8 9  10   11"),
              (V{"w", "1", "2", "3", "4", "5", "6", "7", "8", "9  10   11"}));
    // The trailing blank stays in the tenth word.
    EXPECT_EQ(split("w 1 2 3 4 5 6 7 8 9 "),
              (V{"w", "1", "2", "3", "4", "5", "6", "7", "8", "9 "}));
}

TEST(LineWords, QuotedWordRunsToTheLastQuoteOfTheLine)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split("set_network 0 ssid \"my  net\""),
              (V{"set_network", "0", "ssid", "\"my  net\""}));
    // The quoted word runs to the last quote of the line, so both quoted parts form one word.
    EXPECT_EQ(split("x \"a b\" \"c d\" e"), (V{"x", "\"a b\" \"c d\"", "e"}));
    // After the last quote, the word still runs on to the next blank.
    EXPECT_EQ(split("x \"a b\"c d"), (V{"x", "\"a b\"c", "d"}));
    // With only one quote, the quote is plain text.
    EXPECT_EQ(split("x \"open ended"), (V{"x", "\"open", "ended"}));
    // A quote inside a word does not start a quoted word.
    EXPECT_EQ(split("x a\"b c\" d"), (V{"x", "a\"b", "c\"", "d"}));
}

} // namespace
