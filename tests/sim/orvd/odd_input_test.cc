// Odd input never brings the daemon down: a deterministic stream of mangled
// commands and steering lines, after which it still answers and ends cleanly.
#include "sim_fixture.h"

#include <random>

namespace orvd_sim_test
{
namespace
{

const char *const words[] = {"PING",
                             "ATTACH",
                             "DETACH",
                             "STATUS",
                             "STATUS-VERBOSE",
                             "MIB",
                             "INTERFACES",
                             "LEVEL ",
                             "SET ",
                             "LOGON",
                             "LOGOFF",
                             "PMKSA",
                             "REASSOCIATE",
                             "PREAUTH ",
                             "CTRL-RSP-",
                             "CTRL-RSP-PIN-",
                             "BSSID ",
                             "LIST_NETWORKS",
                             "SELECT_NETWORK ",
                             "ENABLE_NETWORK ",
                             "DISABLE_NETWORK ",
                             "ADD_NETWORK",
                             "REMOVE_NETWORK ",
                             "SET_NETWORK ",
                             "GET_NETWORK ",
                             "SAVE_CONFIG",
                             "DISCONNECT",
                             "SCAN",
                             "SCAN_RESULTS",
                             "GET_CAPABILITY ",
                             "RECONFIGURE",
                             "STAKEY-REQUEST ",
                             "AP_SCAN ",
                             "STKSTART "};

const char *const pieces[] = {
    "0",           "1",      "all",  "any", "ssid", "psk",    "\"",
    "\"x\"",       "\t",     " ",    ":",   "-",    "=",      "\\",
    "<",           "\n",     "\xff", "/",   "..",   "id_str", "02:00:5e:10:00:01",
    "99999999999", "strict", "wlan0"};

// Builds one command: a word from words, then zero to five extras. Each extra has one chance in
// four of being a raw byte (any of 256, zero and newline included) and is otherwise an entry of
// pieces. For example "SET " followed by "ssid", a zero byte and a double quote makes a ten-byte
// command with an embedded NUL.
std::string mangled(std::mt19937 &rng)
{
    std::string s = words[rng() % std::size(words)];
    int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
        if (rng() % 4 == 0)
            s += static_cast<char>(rng() % 256); // any byte, zero included
        else
            s += pieces[rng() % std::size(pieces)];
    }
    return s;
}

TEST_F(OrvdSimTest, MangledCommandsAreAnsweredAndSurvived)
{
    std::string conf = (dir / "fuzz.conf").string();
    start({"-i", "wlan0", "-c", conf});
    auto c = client(), watcher = client();
    ASSERT_EQ(ask(*watcher, "ATTACH"), "OK\n");
    // The fixed seed makes the 3000 commands the same on every run, so a failing command index
    // reported below can be reproduced.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 3000; ++i) {
        std::string cmd = mangled(rng);
        // Words that end the daemon or move sockets are left out: they are
        // tested on their own.
        auto r = request(*c, cmd, std::chrono::milliseconds(5000));
        // Each command must be answered within five seconds. The message gives only the index and
        // the size, because the command may hold unprintable bytes.
        ASSERT_TRUE(r.has_value())
            << "no reply to command " << i << " (" << cmd.size() << " bytes)";
        // Events are datagrams beginning with '<', such as "<2>...". A mangled ATTACH can attach
        // this client too, and this check makes sure that what came back as the reply is not one
        // of those.
        ASSERT_FALSE(r->starts_with("<")) << "command " << i;
        // The watcher's events are read now and then so it is not dropped.
        while (receive(*watcher, std::chrono::milliseconds(0))) {
        }
    }
    // The watcher is still attached (the mangling client may be too).
    EXPECT_TRUE(sim.steer("clients").starts_with("ok clients wlan0="));
    EXPECT_EQ(ask(*watcher, "DETACH"), "OK\n");
    // A PING through the mangling client shows that its own socket is still served after all 3000
    // commands.
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, MangledSteeringLinesAreRefusedAndSurvived)
{
    start();
    std::mt19937 rng(7);
    const char *const steer_words[] = {
        "event", "event-to", "event-before-reply", "attach-reply", "next-reply",
        "delay", "link-up",  "link-down",          "clients",      "bogus",
        ""};
    for (int i = 0; i < 500; ++i) {
        // The empty word lets a line consist of random bytes alone.
        std::string line = steer_words[rng() % std::size(steer_words)];
        int n = static_cast<int>(rng() % 5);
        for (int j = 0; j < n; ++j) {
            char ch = static_cast<char>(rng() % 256);
            // A newline would end the steering line early and turn the rest into a second command
            // whose acknowledgement steer() does not wait for, so it becomes a blank.
            if (ch == '\n')
                ch = ' ';
            line += ch;
        }
        // steer() matches the acknowledgement on the text before the first blank. A line that is
        // empty or starts with a blank would give an empty word, so such lines are not sent.
        if (line.empty() || line.front() == ' ')
            continue;
        std::string ack = sim.steer(line);
        // Any well-formed acknowledgement passes. What is checked is that every line, known or
        // not, gets one.
        ASSERT_TRUE(ack.starts_with("ok ") || ack.starts_with("error ")) << ack;
    }
    // The random lines may have left the daemon silent or delayed; resume and delay 0 undo both
    // before the final PING.
    ASSERT_EQ(sim.steer("resume"), "ok resume");
    ASSERT_EQ(sim.steer("delay 0"), "ok delay");
    // The replacement given here equals the normal answer, with its newline written as an escape.
    // The PING below therefore reads PONG plus newline whether or not a reply is replaced.
    ASSERT_EQ(sim.steer("next-reply PONG\\n"), "ok next-reply");
    auto c = client();
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

} // namespace
} // namespace orvd_sim_test
