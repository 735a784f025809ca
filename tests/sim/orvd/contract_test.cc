// The daemon contract the client relies on, checked on the real process over
// real sockets: replies to the sender, the exact ATTACH/DETACH/PING answers,
// no reply that could pass for an event, and odd datagrams survived.
#include "sim_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvd_sim_test
{
namespace
{

// Each ask sends one datagram from the same client socket and returns the reply, so the three
// exchanges run in order against one attach state that the daemon keeps for this sender.
TEST_F(OrvdSimTest, AttachAndDetachAreAnsweredWithExactlyOkLineFeed)
{
    start();
    auto c = client();
    EXPECT_EQ(ask(*c, "ATTACH"), "OK\n");
    EXPECT_EQ(ask(*c, "DETACH"), "OK\n");
    // Detaching twice is not a success.
    EXPECT_EQ(ask(*c, "DETACH"), "FAIL\n");
}

TEST_F(OrvdSimTest, PingIsAnsweredWithPong)
{
    start();
    auto c = client();
    std::string r = ask(*c, "PING");
    // This size check comes before the prefix check, so a short reply fails here with its size
    // rather than as a confusing mismatch.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r.substr(0, 4), "PONG");
}

// Every command the client can send, in the form it sends it.
const char *const client_commands[] = {"STATUS",
                                       "STATUS-VERBOSE",
                                       "PING",
                                       "MIB",
                                       "INTERFACES",
                                       "LEVEL 3",
                                       "SET EAPOL::maxStart 5",
                                       "LOGON",
                                       "LOGOFF",
                                       "PMKSA",
                                       "REASSOCIATE",
                                       "PREAUTH 02:00:5e:10:00:01",
                                       "CTRL-RSP-IDENTITY-0:alice",
                                       "CTRL-RSP-PASSWORD-0:secret words",
                                       "CTRL-RSP-NEW_PASSWORD-0:x",
                                       "CTRL-RSP-PIN-0:1234",
                                       "CTRL-RSP-OTP-0:otp",
                                       "CTRL-RSP-PASSPHRASE-0:pp",
                                       "BSSID 0 02:00:5e:10:00:02",
                                       "LIST_NETWORKS",
                                       "SELECT_NETWORK 0",
                                       "ENABLE_NETWORK 0",
                                       "DISABLE_NETWORK 0",
                                       "ADD_NETWORK",
                                       "REMOVE_NETWORK 1",
                                       "SET_NETWORK 0 ssid \"home\"",
                                       "GET_NETWORK 0 ssid",
                                       "SAVE_CONFIG",
                                       "DISCONNECT",
                                       "SCAN",
                                       "SCAN_RESULTS",
                                       "GET_CAPABILITY eap",
                                       "GET_CAPABILITY pairwise strict",
                                       "RECONFIGURE",
                                       "INTERFACE_ADD wlan9\t\t\t\t\t",
                                       "INTERFACE_REMOVE wlan9",
                                       "STAKEY-REQUEST 02:00:5e:10:00:01",
                                       "AP_SCAN 2",
                                       "STKSTART 02:00:5e:10:00:01",
                                       "NO_SUCH_COMMAND",
                                       "ATTACH",
                                       "DETACH"};

TEST_F(OrvdSimTest, EveryCommandGetsOneReplyThatIsNoEvent)
{
    start();
    auto c = client();
    // Network 0 must exist before the loop, so that commands in client_commands naming network 0
    // act on a real network; the reply is the new network's id.
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    for (const char *cmd : client_commands) {
        // request waits up to 2 seconds for one datagram and yields no value on timeout, so a
        // command the daemon ignores fails with its name instead of hanging the test.
        auto r = request(*c, cmd, std::chrono::milliseconds(2000));
        ASSERT_TRUE(r.has_value()) << cmd << ": no reply within 2 seconds";
        // Events arrive as datagrams that begin with '<' and a level, as in <2>CTRL-EVENT-…, so a
        // reply with that first byte could be taken for an event.
        EXPECT_FALSE(r->starts_with("<")) << cmd;
        EXPECT_FALSE(r->empty()) << cmd;
    }
    // Exactly one reply each: nothing further is waiting.
    EXPECT_FALSE(receive(*c, std::chrono::milliseconds(200)).has_value());
    // This client never attached, so even SELECT_NETWORK brought it no event.
    EXPECT_TRUE(c->events.empty());
}

TEST_F(OrvdSimTest, RepliesGoToTheSenderOnly)
{
    start();
    auto a = client(), b = client();
    // Both commands are sent before either reply is read, so both replies are pending at once; a
    // daemon that answered a fixed peer or the last sender would misroute one of them.
    ASSERT_TRUE(send_bytes(*a, "PING"));
    ASSERT_TRUE(send_bytes(*b, "ADD_NETWORK"));
    EXPECT_EQ(receive(*a).value_or(""), "PONG\n");
    EXPECT_EQ(receive(*b).value_or(""), "0\n");
    // The extra 200 ms wait on a shows that b's reply was not also copied to a.
    EXPECT_FALSE(receive(*a, std::chrono::milliseconds(200)).has_value());
}

TEST_F(OrvdSimTest, UnknownAndMalformedCommandsAreRefusedNotGuessed)
{
    start();
    auto c = client();
    // The two cases with a NUL are built with an explicit length, because a plain literal would
    // stop at the NUL and the byte would never be sent.
    struct {
        std::string cmd, reply;
    } cases[] = {
        {"", "UNKNOWN COMMAND\n"},
        {"ping", "UNKNOWN COMMAND\n"},                   // words are upper case
        {"PING\n", "UNKNOWN COMMAND\n"},                 // no line end in a command
        {std::string("PING\0", 5), "UNKNOWN COMMAND\n"}, // nor a terminator
        {"STATUSX", "UNKNOWN COMMAND\n"},
        {"LEVEL", "UNKNOWN COMMAND\n"}, // needs its argument
        {"LEVEL x", "FAIL\n"},
        {"SELECT_NETWORK 7", "FAIL\n"},
        {"SELECT_NETWORK 1234567890123456", "FAIL\n"},
        {"GET_CAPABILITY eap loose", "FAIL\n"},
        {std::string("SET_NETWORK 0 ssid \"a\0b\"", 23), "FAIL\n"},
    };
    // Network 0 is added before any case runs, so SELECT_NETWORK 7 fails only because that id is
    // unknown, not because no network exists at all.
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    // The failure message gives the byte count, not the command, since several commands hold a
    // line end or NUL that would not print readably.
    for (const auto &k : cases)
        EXPECT_EQ(ask(*c, k.cmd), k.reply) << "command of " << k.cmd.size() << " bytes";
}

TEST_F(OrvdSimTest, OversizedDatagramIsRefusedAndTheDaemonCarriesOn)
{
    start();
    auto c = client();
    int size = 1 << 20;
    // The send buffer is raised to 1 MiB so the 100000-byte datagram fits it; with the default
    // size, sendto could refuse the datagram before the daemon ever sees it.
    setsockopt(c->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::string huge(100000, 'A');
    EXPECT_EQ(ask(*c, huge), "FAIL\n");
    // next_line returns the next daemon output line beginning with the given prefix; for an
    // oversized datagram the log records only its size, not its bytes.
    EXPECT_EQ(sim.next_line("recv wlan0 "), "recv wlan0 [oversized:100000]");
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, DatagramFromAnUnboundSocketIsLoggedAndSurvived)
{
    start();
    // This socket is never bound, so the sender has no address the daemon could reply to; the
    // daemon must still log the command and keep serving others.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = sock("wlan0");
    // sun_path was zeroed by a{}, so the copied path stays NUL-terminated as long as it is shorter
    // than sun_path.
    std::copy(path.begin(), path.end(), a.sun_path);
    ASSERT_EQ(sendto(fd, "PING", 4, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 4);
    close(fd);
    EXPECT_EQ(sim.next_line("recv wlan0 "), "recv wlan0 PING");
    auto c = client();
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, CommandLogShowsTheExactCommandWithSecretsMasked)
{
    start();
    auto c = client();
    // [hidden:N] counts the masked value with its quotes. For example, "correct horse" is 13
    // characters plus 2 quotes, giving 15. For ssid psk "x" y, everything after the secret name is
    // masked: "x" y is 5 bytes. Tabs are logged as \t, a backslash is doubled, and other bytes
    // appear as \xNN.
    struct {
        std::string cmd, logged;
    } cases[] = {
        {"STATUS", "recv wlan0 STATUS"},
        {"SET_NETWORK 0 ssid \"my net\"", "recv wlan0 SET_NETWORK 0 ssid \"my net\""},
        {"SET_NETWORK 0 psk \"correct horse\"", "recv wlan0 SET_NETWORK 0 psk [hidden:15]"},
        {"SET_NETWORK 0 password \"pw\"", "recv wlan0 SET_NETWORK 0 password [hidden:4]"},
        {"SET_NETWORK psk \"leaked\"", "recv wlan0 SET_NETWORK psk [hidden:8]"},
        {"SET_NETWORK 0 ssid psk \"x\" y", "recv wlan0 SET_NETWORK 0 ssid psk [hidden:5]"},
        // The variable names are secret in any case.
        {"SET_NETWORK 0 PSK \"Tr0ub4dor&3\"", "recv wlan0 SET_NETWORK 0 PSK [hidden:13]"},
        {"SET_NETWORK 0 Password \"Hunter22\"", "recv wlan0 SET_NETWORK 0 Password [hidden:10]"},
        {"SET_NETWORK 0 WEP_KEY1 0badc0ffee", "recv wlan0 SET_NETWORK 0 WEP_KEY1 [hidden:10]"},
        {"SET_NETWORK 0 Private_Key_Passwd \"kp9\"",
         "recv wlan0 SET_NETWORK 0 Private_Key_Passwd [hidden:5]"},
        {"SET_NETWORK 0 pIn 4711", "recv wlan0 SET_NETWORK 0 pIn [hidden:4]"},
        {"CTRL-RSP-IDENTITY-0:alice", "recv wlan0 CTRL-RSP-IDENTITY-0:alice"},
        {"CTRL-RSP-PASSWORD-0:s3cr3t", "recv wlan0 CTRL-RSP-PASSWORD-0:[hidden:6]"},
        {"CTRL-RSP-NEW_PASSWORD-0:n", "recv wlan0 CTRL-RSP-NEW_PASSWORD-0:[hidden:1]"},
        {"CTRL-RSP-PIN-0:1234", "recv wlan0 CTRL-RSP-PIN-0:[hidden:4]"},
        {"CTRL-RSP-OTP-0:otp1", "recv wlan0 CTRL-RSP-OTP-0:[hidden:4]"},
        {"CTRL-RSP-PASSPHRASE-0:a b", "recv wlan0 CTRL-RSP-PASSPHRASE-0:[hidden:3]"},
        {"INTERFACE_ADD wlan5\t\t\t\t\t", "recv wlan0 INTERFACE_ADD wlan5\\t\\t\\t\\t\\t"},
        {"back\\slash\x01\xff", "recv wlan0 back\\\\slash\\x01\\xff"},
        {"", "recv wlan0 "},
    };
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    // The ADD_NETWORK line is consumed first, so each later next_line call pairs with the command
    // just sent.
    ASSERT_EQ(sim.next_line("recv "), "recv wlan0 ADD_NETWORK");
    for (const auto &k : cases) {
        // The reply is not checked here, but ask waits for it, which keeps each command's log line
        // in step with the loop.
        ask(*c, k.cmd);
        EXPECT_EQ(sim.next_line("recv "), k.logged);
    }
    // And nothing secret reached the log or the error output.
    std::string all;
    // All log lines and the whole stderr file are joined into one text, so each secret below is
    // searched for across all of the daemon's output at once.
    for (const auto &l : sim.lines())
        all += l + "\n";
    all += kit_test::read_file(dir / "stderr");
    for (const char *secret : {"correct horse", "s3cr3t", "1234\n", "otp1", "a b", "leaked",
                               "Tr0ub4dor", "Hunter22", "0badc0ffee", "kp9", "4711"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

} // namespace
} // namespace orvd_sim_test
