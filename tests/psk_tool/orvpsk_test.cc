// orvpsk run as a real process: the network block, the passphrase from the
// command line and from standard input, the length rule and exit statuses.
#include "process.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>

using kit_test::kit_bin;
using kit_test::run_process;

namespace
{

const std::string usage = "usage: orvpsk <ssid> [passphrase]\n"
                          "\n"
                          "If passphrase is left out, it will be read from stdin\n";
const std::string reading = "# reading passphrase from stdin\n";
const std::string length_message = "Passphrase must be 8..63 characters\n";

// The key as OpenSSL derives it: PBKDF2-HMAC-SHA1, 4096 iterations, 32 bytes.
std::string psk_hex(const std::string &passphrase, const std::string &ssid)
{
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char *>(ssid.data()),
                           static_cast<int>(ssid.size()), 4096, sizeof key, key);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string block(const std::string &ssid_line, const std::string &psk)
{
    return "network={\n\t" + ssid_line + "\n\tpsk=" + psk + "\n}\n";
}

std::string quoted_block(const std::string &ssid, const std::string &passphrase)
{
    return block("ssid=\"" + ssid + "\"", psk_hex(passphrase, ssid));
}

kit_test::ProcessResult orvpsk(const std::vector<std::string> &args, const std::string &input = "")
{
    std::vector<std::string> argv = {kit_bin("orvpsk")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {.input = input});
}

// sh -c script, in which "$@" starts orvpsk.
std::vector<std::string> shell_around_orvpsk(const std::string &script)
{
    std::vector<std::string> argv = {"sh", "-c", script, "sh"};
    for (const auto &a : kit_test::program_argv({kit_bin("orvpsk")}))
        argv.push_back(a);
    return argv;
}

} // namespace

TEST(Orvpsk, NoArgumentsPrintsUsage)
{
    const auto r = orvpsk({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
}

// IEEE 802.11i annex H, pass-phrase-to-PSK test vectors.
TEST(Orvpsk, PrintsTheIeeeVectors)
{
    struct Case {
        std::string ssid, passphrase, psk;
    };
    const Case cases[] = {
        {"IEEE", "password", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
        {"ThisIsASSID", "ThisIsAPassword",
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        {std::string(32, 'Z'), std::string(32, 'a'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto &c : cases) {
        const auto r = orvpsk({c.ssid, c.passphrase});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, block("ssid=\"" + c.ssid + "\"", c.psk));
        EXPECT_EQ(r.err, "");
    }
}

TEST(Orvpsk, FurtherArgumentsChangeNothing)
{
    const auto r = orvpsk({"IEEE", "password", "extra", "more"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, quoted_block("IEEE", "password"));
}

TEST(Orvpsk, LengthRuleOnTheCommandLine)
{
    for (size_t len : {0, 1, 7, 8, 9, 62, 63, 64, 65, 200}) {
        const std::string passphrase(len, 'p');
        const auto r = orvpsk({"net", passphrase});
        const bool ok = len >= 8 && len <= 63;
        EXPECT_EQ(r.status, ok ? 0 : 1) << len;
        EXPECT_EQ(r.out, ok ? quoted_block("net", passphrase) : length_message) << len;
    }
}

TEST(Orvpsk, PassphraseIsCountedAndHashedInBytes)
{
    // Four two-byte characters make 8 bytes; three and one letter make 7.
    const std::string eight = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    auto r = orvpsk({"net", eight});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, quoted_block("net", eight));

    r = orvpsk({"net", "\xc3\xa9\xc3\xa9\xc3\xa9x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, length_message);

    // On the command line a line break is just another byte of the passphrase.
    r = orvpsk({"net", "pass\r\nword"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, quoted_block("net", "pass\r\nword"));
}

TEST(Orvpsk, PassphraseFromStandardInput)
{
    struct Case {
        std::string input;
        std::string passphrase; // what the key must be derived from
    };
    const Case cases[] = {
        {"password\n", "password"},
        {"password", "password"},
        {"password\r\n", "password"},
        {"password\n\nmore lines\n", "password"},
        {"passwordX\rtail\n", "passwordX"},
        {"pass word with spaces\n", "pass word with spaces"},
        {std::string(63, 'q') + "\n", std::string(63, 'q')},
        {std::string(63, 'q'), std::string(63, 'q')},
        {std::string(63, 'q') + "\r\n", std::string(63, 'q')},
        {std::string(8, 'e') + "\n", std::string(8, 'e')},
    };
    for (const auto &c : cases) {
        const auto r = orvpsk({"home net"}, c.input);
        EXPECT_EQ(r.status, 0) << c.input;
        EXPECT_EQ(r.out, reading + quoted_block("home net", c.passphrase)) << c.input;
    }
}

TEST(Orvpsk, LengthRuleOnStandardInput)
{
    // A line longer than 63 bytes is refused, not cut: a pasted 64-digit hex
    // key must not quietly become the passphrase of its first 63 digits.
    const std::string inputs[] = {"\n",
                                  "\r\n",
                                  "seven77\n",
                                  "short\rlonger text\n",
                                  std::string(7, 'x'),
                                  std::string(64, 'q') + "\n",
                                  std::string(64, 'q'),
                                  std::string(63, 'q') + "tail\r\n",
                                  std::string(200, 'q') + "\n",
                                  psk_hex("password", "net") + "\n"};
    for (const auto &input : inputs) {
        const auto r = orvpsk({"net"}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.out, reading + length_message) << input;
    }
}

TEST(Orvpsk, EmptyStandardInputFailsToRead)
{
    const auto r = orvpsk({"net"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reading + "Failed to read passphrase\n");
}

// Nothing past the line is read; of a line too long, no more than the one
// byte that shows it is too long.
TEST(Orvpsk, RestOfStandardInputIsLeftUnread)
{
    struct Case {
        std::string input;
        std::string result; // what orvpsk prints after the reading line
        std::string rest;   // what is left for the next reader
    };
    const std::string r63(63, 'r');
    const Case cases[] = {
        {r63 + "\nnext line\n", quoted_block("net", r63) + "status 0\n", "next line\n"},
        {r63 + "REST\nnext line\n", length_message + "status 1\n", "EST\nnext line\n"},
    };
    for (const auto &c : cases) {
        const auto r = run_process(shell_around_orvpsk("\"$@\" net; echo \"status $?\"; cat"),
                                   {.input = c.input});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, reading + c.result + c.rest) << c.input;
    }
}

TEST(Orvpsk, EmptySsidIsAnEmptySalt)
{
    const auto r = orvpsk({"", "password"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, block("ssid=\"\"", psk_hex("password", "")));
}

// An SSID is quoted only when it is valid UTF-8 without a control character
// (C0, DEL, C1) or a double quote; anything else is printed as hex, so that
// no byte of it reaches the operator's terminal raw.
TEST(Orvpsk, SsidWithQuoteControlOrInvalidUtf8IsPrintedAsHex)
{
    struct Case {
        std::string ssid;
        std::string line;
    };
    const Case cases[] = {
        {"say \"hi\"", "ssid=7361792022686922"},
        {"\"", "ssid=22"},
        {"tab\there", "ssid=7461620968657265"},
        {"nl\n", "ssid=6e6c0a"},
        {"\x01", "ssid=01"},
        {"del\x7f", "ssid=64656c7f"},
        {"\x1f\xff", "ssid=1fff"},
        {"\x80\xfe", "ssid=80fe"}, // not UTF-8
        {"a\x9b"
         "2J",
         "ssid=619b324a"}, // a raw CSI byte
        {"a\xc2\x9b"
         "2J",
         "ssid=61c29b324a"},                         // U+009B, the C1 CSI
        {"\xc2\x80", "ssid=c280"},                   // U+0080, first C1
        {"\xc2\x9f", "ssid=c29f"},                   // U+009F, last C1
        {"caf\xc3", "ssid=636166c3"},                // sequence cut short
        {"\xc3\x28", "ssid=c328"},                   // bad continuation
        {"\xc0\xaf", "ssid=c0af"},                   // overlong '/'
        {"\xe0\x80\xaf", "ssid=e080af"},             // overlong, 3 bytes
        {"\xed\xa0\x80", "ssid=eda080"},             // a surrogate
        {"\xf4\x90\x80\x80", "ssid=f4908080"},       // beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", "ssid=f888808080"}, // five-byte form
        // Everything else keeps the quoted form, bytes unchanged.
        {"caf\xc3\xa9", "ssid=\"caf\xc3\xa9\""},
        {"back\\slash 'and' $x ~", "ssid=\"back\\slash 'and' $x ~\""},
        {" ", "ssid=\" \""},
        {"\xc2\xa0nbsp", "ssid=\"\xc2\xa0nbsp\""},                         // U+00A0, past C1
        {"\xe6\x97\xa5\xe6\x9c\xac", "ssid=\"\xe6\x97\xa5\xe6\x9c\xac\""}, // two CJK
        {"\xf0\x9f\x98\x80", "ssid=\"\xf0\x9f\x98\x80\""},                 // U+1F600
        {"\xf4\x8f\xbf\xbf", "ssid=\"\xf4\x8f\xbf\xbf\""},                 // U+10FFFF
    };
    for (const auto &c : cases) {
        const auto r = orvpsk({c.ssid, "password"});
        EXPECT_EQ(r.status, 0) << c.line;
        EXPECT_EQ(r.out, block(c.line, psk_hex("password", c.ssid))) << c.line;
    }
}

TEST(Orvpsk, BlockThatCannotBeWrittenIsAFailure)
{
    const auto r = run_process(shell_around_orvpsk("\"$@\" net password >/dev/full"));
    EXPECT_EQ(r.status, 1);
}
