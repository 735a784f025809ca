// Hex and MAC text conversions, hex printing into a bounded buffer, the
// big-endian counter, the zeroed allocation and NTP timestamps.
#include "byte_utils.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/time.h>

using namespace test_bytes;

TEST(HexDigitValue, AllCharacters)
{
    // Every char value from 0 to 255 is checked, and anything outside the three hex ranges must
    // give -1.
    for (int c = 0; c < 256; c++) {
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        EXPECT_EQ(hex_digit_value(static_cast<char>(c)), expected) << c;
    }
}

TEST(HexToBytes, PairsWithoutSeparators)
{
    uint8_t out[4] = {};
    EXPECT_EQ(hex_to_bytes("00aBFf7e", out, 4), 0);
    EXPECT_EQ(hex(out), "00abff7e");

    // Only 2 * count characters are read: what follows does not matter.
    memset(out, 0, sizeof out);
    // With count 2, only "0102" is read, so the bad "zz" after it is never seen.
    EXPECT_EQ(hex_to_bytes("0102zz", out, 2), 0);
    EXPECT_EQ(hex(out), "01020000");

    // A count of 0 does not read the text at all.
    EXPECT_EQ(hex_to_bytes(nullptr, out, 0), 0);
}

TEST(HexToBytes, FailsAtTheFirstBadPairKeepingEarlierBytes)
{
    struct Case {
        const char *text;
        size_t count;
        std::string stored; // out after the call, starting from a5 a5 a5 a5
    };
    // Pairs before the failing one must stay written. In "0102" with count 3, the third pair
    // starts at the terminating NUL.
    const Case cases[] = {
        {"0102", 3, "0102a5a5"},     // the NUL is no hex digit
        {"010", 2, "01a5a5a5"},      // odd length
        {"01g203", 3, "01a5a5a5"},   // bad second digit
        {"01 203", 3, "01a5a5a5"},   // separators are not allowed
        {"x1020304", 4, "a5a5a5a5"}, // bad first digit
        {"", 1, "a5a5a5a5"},
    };
    for (const auto &c : cases) {
        uint8_t out[4];
        memset(out, 0xa5, sizeof out);
        EXPECT_EQ(hex_to_bytes(c.text, out, c.count), -1) << c.text;
        EXPECT_EQ(hex(out), c.stored) << c.text;
    }
}

TEST(MacTextToBytes, Accepted)
{
    struct Case {
        const char *text;
        std::string mac;
    };
    // Only the first 17 characters are read, so trailing text or a seventh pair is ignored.
    const Case cases[] = {
        {"00:11:22:33:44:55", "001122334455"},
        {"aA:bB:cC:dD:eE:fF", "aabbccddeeff"},
        {"02:00:00:00:01:00 trailing text", "020000000100"},
        {"02:00:00:00:01:00:77", "020000000100"},
    };
    for (const auto &c : cases) {
        uint8_t out[6] = {};
        EXPECT_EQ(mac_text_to_bytes(c.text, out), 0) << c.text;
        EXPECT_EQ(hex(out), c.mac) << c.text;
    }
}

TEST(MacTextToBytes, RejectedKeepingEarlierBytes)
{
    struct Case {
        const char *text;
        std::string stored; // out after the call, starting from a5 * 6
    };
    // The expected bytes show that each pair is stored before the character after it is checked.
    // For example, "00-11-..." keeps 00 and then fails on '-', and "00:11:22:33:44" keeps five
    // pairs and fails at the end.
    const Case cases[] = {
        {"00-11-22-33-44-55", "00a5a5a5a5a5"}, {"0:11:22:33:44:55", "a5a5a5a5a5a5"},
        {"00:11:2:33:44:55", "0011a5a5a5a5"},  {"00:11:22:33:44", "0011223344a5"},
        {"00:11:22:33:44:", "0011223344a5"},   {"001122334455", "00a5a5a5a5a5"},
        {"00:11:22:33:44:5", "0011223344a5"},  {"", "a5a5a5a5a5a5"},
        {"g0:11:22:33:44:55", "a5a5a5a5a5a5"},
    };
    for (const auto &c : cases) {
        uint8_t out[6];
        memset(out, 0xa5, sizeof out);
        EXPECT_EQ(mac_text_to_bytes(c.text, out), -1) << c.text;
        EXPECT_EQ(hex(out), c.stored) << c.text;
    }
}

TEST(IncrementBeCounter, CarriesFromTheLastByte)
{
    struct Case {
        std::string before;
        int length;
        std::string after;
    };
    // A length of 0 or less leaves the bytes alone. Length 1 on "00ff" touches only the first
    // byte, giving "01ff", and all-ff bytes wrap to zero.
    const Case cases[] = {
        {"00ffff", 3, "010000"}, {"ffff", 2, "0000"},
        {"0000", 2, "0001"},     {"12fe", 2, "12ff"},
        {"00ff", 1, "01ff"},     {"ff", 0, "ff"},
        {"ff", -1, "ff"},        {"ffffffff00", 5, "ffffffff01"},
    };
    for (const auto &c : cases) {
        bytes b = unhex(c.before);
        increment_be_counter(b.data(), c.length);
        EXPECT_EQ(hex(b), c.after) << c.before << " " << c.length;
    }
}

TEST(AllocZeroed, GivesZeroedMemoryOrNull)
{
    // Sizes range from a single byte up to 1 << 20, that is 1 MiB.
    for (size_t n : {1, 17, 4096, 1 << 20}) {
        auto *p = static_cast<uint8_t *>(alloc_zeroed(n));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(p[i], 0) << n << " " << i;
        free(p);
    }
}

TEST(BytesToHex, FitsWholePairsAndAlwaysEndsWithNul)
{
    const uint8_t data[] = {0x01, 0xab, 0xcd, 0xef};
    struct Case {
        size_t size;
        int ret;
        std::string lower; // the whole buffer afterwards, '.' for the untouched bytes; the
                           // last byte is always a NUL
        std::string upper;
    };
    // The return value counts hex characters of whole pairs, and the buffer's last byte is always
    // NUL. With size 12, the hex and its NUL fill 9 bytes, bytes 9 and 10 stay '.', and byte 11 is
    // set to NUL.
    const Case cases[] = {
        {12, 8, std::string("01abcdef\0..\0", 12), std::string("01ABCDEF\0..\0", 12)},
        {9, 8, std::string("01abcdef\0", 9), std::string("01ABCDEF\0", 9)},
        {8, 6, std::string("01abcde\0", 8), std::string("01ABCDE\0", 8)},
        {7, 6, std::string("01abcd\0", 7), std::string("01ABCD\0", 7)},
        {2, 0, std::string("0\0", 2), std::string("0\0", 2)},
        {1, 0, std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto &c : cases) {
        std::string buf(c.size, '.');
        EXPECT_EQ(bytes_to_hex(buf.data(), buf.size(), data, sizeof data), c.ret) << c.size;
        EXPECT_EQ(buf, c.lower) << c.size;
        std::string up(c.size, '.');
        EXPECT_EQ(bytes_to_hex_upper(up.data(), up.size(), data, sizeof data), c.ret) << c.size;
        EXPECT_EQ(up, c.upper) << c.size;
    }

    std::string buf(4, '.');
    // With no data bytes, only the last byte of the buffer becomes NUL.
    EXPECT_EQ(bytes_to_hex(buf.data(), buf.size(), data, 0), 0);
    EXPECT_EQ(buf, std::string("...\0", 4));
    // A zero-sized buffer is left alone.
    EXPECT_EQ(bytes_to_hex(buf.data(), 0, data, sizeof data), 0);
    EXPECT_EQ(buf, std::string("...\0", 4));
}

TEST(NtpTimestamp, FromGivenTimes)
{
    struct Case {
        osl_time t;
        std::string ntp;
    };
    // The first 4 bytes are seconds since 1900 and the last 4 the fraction. {1, 999999} moves the
    // seconds from 83aa7e80 to 83aa7e81. 2085978496 + 2208988800 = 2^32, which wraps the seconds
    // to 0.
    const Case cases[] = {
        {{0, 0}, "83aa7e8000000000"},          // 1970: 2208988800 seconds after 1900
        {{0, 500000}, "83aa7e807fffff07"},     // 2147483399
        {{1, 999999}, "83aa7e81ffffed47"},     // 4294962503, still below 2^32
        {{2085978496, 0}, "0000000000000000"}, // the seconds field wraps in 2036
    };
    for (const auto &c : cases) {
        uint8_t out[8];
        ntp_timestamp_from(c.t, out);
        EXPECT_EQ(hex(out), c.ntp) << c.t.sec << "." << c.t.usec;
    }
}

TEST(NtpTimestamp, NowFollowsTheClock)
{
    timeval before{}, after{};
    uint8_t out[8];
    gettimeofday(&before, nullptr);
    ntp_timestamp_now(out);
    gettimeofday(&after, nullptr);
    // Reads the big-endian seconds field. It must lie between the two clock readings shifted to
    // the 1900 epoch, and the uint32_t casts wrap the same way the timestamp does.
    const uint32_t sec =
        uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
    EXPECT_GE(sec, static_cast<uint32_t>(before.tv_sec + 2208988800u));
    EXPECT_LE(sec, static_cast<uint32_t>(after.tv_sec + 2208988800u));
}
