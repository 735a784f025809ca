// Secrets typed into orvctl are never shown back on a failure and never kept
// in the history file.
#include "orvctl_runner.h"
#include "orvd_sim.h"
#include "secrets.h"

#include <gtest/gtest.h>

using namespace kit_test;

// Each case pairs a command as sent to the daemon with how orvctl shows it. Only the part after
// the colon of a secret response, or after a secret field name, becomes "***":
// "CTRL-RSP-IDENTITY-1:alice" stays whole. Field names match in any case (PSK, Password, WEP_KEY3)
// but only as whole words ("PSKX" stays). A name with no value is left as is. After a glued "="
// the rest of the line is hidden, so "Password=x y" shows as "Password=***".
TEST(Secrets, ShownCommandHidesOnlyTheSecretValue)
{
    struct Case {
        const char *command;
        const char *shown;
    };
    // "ssid=x psk" keeps everything, since psk is the last word and no value follows it.
    const Case cases[] = {
        {"CTRL-RSP-PASSWORD-1:hunter2 and more", "CTRL-RSP-PASSWORD-1:***"},
        {"CTRL-RSP-NEW_PASSWORD-0:x", "CTRL-RSP-NEW_PASSWORD-0:***"},
        {"CTRL-RSP-PIN-2:1234", "CTRL-RSP-PIN-2:***"},
        {"CTRL-RSP-OTP-2:998877", "CTRL-RSP-OTP-2:***"},
        {"CTRL-RSP-PASSPHRASE-3:open sesame", "CTRL-RSP-PASSPHRASE-3:***"},
        {"CTRL-RSP-IDENTITY-1:alice", "CTRL-RSP-IDENTITY-1:alice"},
        {"SET_NETWORK 0 psk \"long passphrase\"", "SET_NETWORK 0 psk ***"},
        {"SET_NETWORK 12 wep_key2 0102030405", "SET_NETWORK 12 wep_key2 ***"},
        {"SET_NETWORK 0 PSK \"long passphrase\"", "SET_NETWORK 0 PSK ***"},
        {"SET_NETWORK 0 Password x", "SET_NETWORK 0 Password ***"},
        {"SET_NETWORK 0 PIN 1234", "SET_NETWORK 0 PIN ***"},
        {"SET_NETWORK 0 Private_Key_Passwd x", "SET_NETWORK 0 Private_Key_Passwd ***"},
        {"SET_NETWORK 0 WEP_KEY3 01", "SET_NETWORK 0 WEP_KEY3 ***"},
        {"SET_NETWORK 0 SSID \"home\"", "SET_NETWORK 0 SSID \"home\""},
        {"SET_NETWORK 0 PSKX x", "SET_NETWORK 0 PSKX x"},
        {"SET_NETWORK 0 ssid \"home\"", "SET_NETWORK 0 ssid \"home\""},
        {"SET_NETWORK 0 psk", "SET_NETWORK 0 psk"},
        {"SET_NETWORK 0 psk=\"long passphrase\"", "SET_NETWORK 0 psk=***"},
        {"SET_NETWORK 0 Password=x y", "SET_NETWORK 0 Password=***"},
        {"SET_NETWORK 0 ssid=x psk", "SET_NETWORK 0 ssid=x psk"},
        {"GET_NETWORK 0 psk", "GET_NETWORK 0 psk"},
        {"STATUS", "STATUS"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown_command(c.command), c.shown) << c.command;
}

// The expected values show that a line counts as secret when any word names a secret field,
// wherever it stands ("status psk", "get_network 0 psk") and even inside a quoted value
// ("ssid=\"psk x\""). A longer word that only contains such a name ("psk_x", "pskx") does not
// count.
TEST(Secrets, HistoryKeepsNoSecretBearingLine)
{
    struct Case {
        const char *line;
        bool secret;
    };
    // Short prefixes of the secret commands count as secret ("pa" is true), but the one-letter "p"
    // does not, and the empty line does not.
    const Case cases[] = {
        {"password 1 x", true},
        {"  PASSphrase 1 x", true},
        {"\totp 1 123", true},
        {"new_password 1 x", true},
        {"nonsense", true},
        {"pa", true},
        {"pin 1 1234", true},
        {"PIN 1 1234", true},
        {"set_network 0 psk \"x\"", true},
        {"SET_N 0 password x", true},
        {"set_ 3 wep_key0 01", true},
        {"set_network 0 PSK \"x\"", true},
        {"SET_NETWORK 0 Password x", true},
        {"set_network 0 PIN 1234", true},
        {"set_network 0 PRIVATE_KEY_PASSWD x", true},
        {"set_network 0 Wep_Key1 01", true},
        // The secret's name glued to its value, after a tab or a no-break
        // space, quoted, or under another command word.
        {"set_network 0 psk=\"correct horse\"", true},
        {"set_network 0 PSK=0123", true},
        {"set_network 0 \"psk\"=x", true},
        {"set_network 0 p'sk' x", true},
        {"set_network 0\tpsk\t\"x\"", true},
        {"set_network\t0\tpassword\tx", true},
        {"set_network 0 psk\xc2\xa0\"x\"", true},
        {"set_network 0\xc2\xa0wep_key0\xc2\xa0"
         "01",
         true},
        {"set_network \"0 psk\" x", true},
        {"set 0 psk x", true},
        {"get_network 0 psk", true},
        {"status psk", true},
        {"set_network 0 SSID \"x\"", false},
        {"set_network 0 psk_x x", false},
        {"set_network 0 ssid=\"psk x\"", true},
        {"set_network 0 ssid \"pskx\"", false},
        {"set_network 0 ssid \"\xc2\xa0x\"", false},
        {"ping", false},
        {"pinx 1 2", false},
        {"status", false},
        {"set_network 0 ssid \"x\"", false},
        {"p", false},
        {"", false},
    };
    // The failure message puts the line in quotes, so leading blanks and tabs can be seen.
    for (const auto &c : cases)
        EXPECT_EQ(line_carries_secret(c.line), c.secret) << '"' << c.line << '"';
}

// The time-out message names the command but not the secret it carried;
// the daemon got the value (orvd-sim logs only its length).
TEST(Secrets, TimedOutResponseDoesNotShowThePassword)
{
    // out is the whole expected standard output. sent is the line orvd-sim logged, with [hidden:N]
    // giving the value's length in bytes.
    struct Case {
        std::vector<std::string> words;
        const char *out;
        const char *sent;
    };
    // "hunter2" is 7 bytes. "\"hunter22\"" is 10, because the quotes are part of the value sent.
    const Case cases[] = {
        {{"password", "1", "hunter2"},
         "'CTRL-RSP-PASSWORD-1:***' command timed out.\n",
         "CTRL-RSP-PASSWORD-1:[hidden:7]"},
        {{"set_network", "0", "PSK", "\"hunter22\""},
         "'SET_NETWORK 0 PSK ***' command timed out.\n",
         "SET_NETWORK 0 PSK [hidden:10]"},
    };
    ScratchDir dir("orvctl-secret");
    OrvdSim sim(dir / "orvd");
    // A silent daemon answers nothing, so each command below ends in its time-out message.
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-p", (dir / "orvd").string(), "-i", "wlan0"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        OrvctlRun r = run_orvctl(args);
        // orvctl exits with status 0 even when its command timed out.
        EXPECT_EQ(r.status, 0) << c.sent;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(sim.has_received("wlan0", c.sent)) << c.sent;
    }
}

// The shell keeps a quoted id with a blank in it as one word; the secret's
// name is then not the third word of the command, and must still be found.
TEST(Secrets, QuotedIdWithBlankStillHidesTheValue)
{
    EXPECT_EQ(shown_command("SET_NETWORK \"0 1\" psk \"hunter22\""), "SET_NETWORK \"0 1\" psk ***");
    // Here the secret name is the fifth word, so the hiding does not depend on the name being the
    // third word.
    EXPECT_EQ(shown_command("SET_NETWORK a b c password x"), "SET_NETWORK a b c password ***");
    EXPECT_TRUE(line_carries_secret("set_network \"0 1\" psk \"hunter22\""));

    ScratchDir dir("orvctl-secret");
    OrvdSim sim(dir / "orvd");
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    // The id goes in as one argument that includes its quotes, so the command sent keeps "0 1" as
    // a single quoted word.
    OrvctlRun r = run_orvctl({"-p", (dir / "orvd").string(), "-i", "wlan0", "set_network",
                              "\"0 1\"", "psk", "hunter22"});
    EXPECT_EQ(r.out, "'SET_NETWORK \"0 1\" psk ***' command timed out.\n");
}
