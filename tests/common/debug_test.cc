// Debug messages and hex dumps, compared byte for byte with what they print.
#include "debug.h"

#include "capture_stdout.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{

// Every test starts from the program's initial settings.
class DebugOutput : public ::testing::Test
{
  protected:
    // Every test below may change these shared globals. Resetting them before and after each test
    // means no test's settings leak into another.
    void SetUp() override
    {
        debug_level = 2;
        debug_timestamp = 0;
        debug_show_sensitive = 0;
    }
    void TearDown() override { SetUp(); }
};

// Covers a zero byte, a high-bit byte and 0x7f. The ASCII dump prints all three as '_' (see the
// last test).
const uint8_t three[] = {0x00, 0xab, 0x7f};

} // namespace

TEST_F(DebugOutput, InitialSettings)
{
    EXPECT_EQ(debug_level, 2);
    EXPECT_EQ(debug_timestamp, 0);
    EXPECT_EQ(debug_show_sensitive, 0);
}

TEST_F(DebugOutput, PrintFiltersByLevel)
{
    // A message prints only when its level is at least debug_level, and each printed message gains
    // a newline. Levels 2 and 3 print, 1 does not. After debug_level becomes -5, level -5 prints
    // and -6 does not.
    EXPECT_EQ(capture_stdout([] { debug_print(1, "hidden %d", 1); }), "");
    EXPECT_EQ(capture_stdout([] { debug_print(2, "shown %d %s", 2, "two"); }), "shown 2 two\n");
    EXPECT_EQ(capture_stdout([] { debug_print(3, "higher"); }), "higher\n");
    debug_level = -5;
    EXPECT_EQ(capture_stdout([] { debug_print(-5, "negative"); }), "negative\n");
    EXPECT_EQ(capture_stdout([] { debug_print(-6, "below"); }), "");
}

TEST_F(DebugOutput, TimestampPrefixOncePerMessageOrDump)
{
    debug_timestamp = 1;
    // The pattern is seconds, a dot, six digits, a colon and a space. regex_match must cover the
    // whole output, so a second prefix anywhere, even on a dump's data line, fails the match.
    const std::string prefix = R"(\d+\.\d{6}: )";
    std::string out = capture_stdout([] { debug_print(2, "msg"); });
    EXPECT_TRUE(std::regex_match(out, std::regex(prefix + "msg\n"))) << out;

    out = capture_stdout([] { hexdump(2, "t", three, 3); });
    EXPECT_TRUE(std::regex_match(out, std::regex(prefix + R"(t - hexdump\(len=3\): 00 ab 7f\n)")))
        << out;

    out = capture_stdout([] { hexdump_ascii(2, "t", three, 3); });
    EXPECT_TRUE(
        std::regex_match(out, std::regex(prefix + R"(t - hexdump_ascii\(len=3\):\n    [^\n]*\n)")))
        << out;

    const long before = time(nullptr);
    out = capture_stdout([] { debug_print(2, "x"); });
    // std::stol reads only the leading seconds digits and stops at the dot. The printed seconds
    // must therefore be within 2 of the clock read just before the call.
    EXPECT_LE(std::abs(std::stol(out) - before), 2) << out;
}

TEST_F(DebugOutput, HexdumpOneLine)
{
    EXPECT_EQ(capture_stdout([] { hexdump(2, "key", three, 3); }),
              "key - hexdump(len=3): 00 ab 7f\n");
    // A length of zero prints the header with nothing after the colon. A null pointer with a
    // non-zero length prints [NULL] instead of the bytes.
    EXPECT_EQ(capture_stdout([] { hexdump(2, "empty", three, 0); }), "empty - hexdump(len=0):\n");
    EXPECT_EQ(capture_stdout([] { hexdump(2, "none", nullptr, 5); }),
              "none - hexdump(len=5): [NULL]\n");
    EXPECT_EQ(capture_stdout([] { hexdump(1, "low", three, 3); }), "");
}

TEST_F(DebugOutput, HexdumpSensitive)
{
    EXPECT_EQ(capture_stdout([] { hexdump_sensitive(2, "psk", three, 3); }),
              "psk - hexdump(len=3): [REMOVED]\n");
    // The one-line dump tests for null before hiding.
    EXPECT_EQ(capture_stdout([] { hexdump_sensitive(2, "psk", nullptr, 3); }),
              "psk - hexdump(len=3): [NULL]\n");
    debug_show_sensitive = 1;
    EXPECT_EQ(capture_stdout([] { hexdump_sensitive(2, "psk", three, 3); }),
              "psk - hexdump(len=3): 00 ab 7f\n");
}

TEST_F(DebugOutput, HexdumpAsciiLines)
{
    uint8_t data[20];
    for (int i = 0; i < 20; i++)
        data[i] = static_cast<uint8_t>('A' + i);
    // Bytes 0x7f, 0x0a and 0x80 show as '_' in the text column, while the space at index 18 shows
    // as itself.
    data[3] = 0x7f;
    data[17] = 0x0a;
    data[18] = ' ';
    data[19] = 0x80;
    // The short second line pads its 12 missing hex fields with three spaces each and its 12
    // missing characters with one space each. Both lines come to 4 + 16 * 3 + 3 + 16 = 71
    // characters.
    const std::string expected = "msg - hexdump_ascii(len=20):\n"
                                 "     41 42 43 7f 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50"
                                 "   ABC_EFGHIJKLMNOP\n"
                                 "     51 0a 20 80" +
                                 std::string(12 * 3, ' ') + "   Q_ _" + std::string(12, ' ') + "\n";
    const std::string out = capture_stdout([&] { hexdump_ascii(2, "msg", data, 20); });
    EXPECT_EQ(out, expected);
    // Both data lines are 71 characters before their newline.
    const size_t first = out.find('\n') + 1;
    // first and second are the start offsets of the two data lines. Subtracting 1 leaves out each
    // line's newline.
    const size_t second = out.find('\n', first) + 1;
    EXPECT_EQ(second - first - 1, 71u);
    EXPECT_EQ(out.size() - second - 1, 71u);
}

TEST_F(DebugOutput, HexdumpAsciiEdges)
{
    uint8_t sixteen[16];
    for (int i = 0; i < 16; i++)
        sixteen[i] = static_cast<uint8_t>(0x30 + i);
    // Exactly 16 bytes fill one line with no padding and no second line, while zero bytes give
    // only the header.
    EXPECT_EQ(capture_stdout([&] { hexdump_ascii(2, "s", sixteen, 16); }),
              "s - hexdump_ascii(len=16):\n"
              "     30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f   0123456789:;<=>?\n");
    EXPECT_EQ(capture_stdout([&] { hexdump_ascii(2, "z", sixteen, 0); }),
              "z - hexdump_ascii(len=0):\n");
    EXPECT_EQ(capture_stdout([] { hexdump_ascii(2, "n", nullptr, 4); }),
              "n - hexdump_ascii(len=4): [NULL]\n");
    EXPECT_EQ(capture_stdout([&] { hexdump_ascii(1, "low", sixteen, 16); }), "");
}

TEST_F(DebugOutput, HexdumpAsciiSensitive)
{
    EXPECT_EQ(capture_stdout([] { hexdump_ascii_sensitive(2, "k", three, 3); }),
              "k - hexdump_ascii(len=3): [REMOVED]\n");
    // The multi-line dump tests for hiding before null.
    EXPECT_EQ(capture_stdout([] { hexdump_ascii_sensitive(2, "k", nullptr, 3); }),
              "k - hexdump_ascii(len=3): [REMOVED]\n");
    debug_show_sensitive = 1;
    // The three bytes fill 3 of the 16 hex fields, so 13 fields and 13 text positions are padded
    // with spaces.
    EXPECT_EQ(capture_stdout([] { hexdump_ascii_sensitive(2, "k", three, 3); }),
              "k - hexdump_ascii(len=3):\n     00 ab 7f" + std::string(13 * 3, ' ') + "   ___" +
                  std::string(13, ' ') + "\n");
}
