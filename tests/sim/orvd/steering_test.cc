// The steering channel on standard input: every command acknowledged, and
// each fault it injects seen on a real socket.
#include "sim_fixture.h"

#include <cerrno>
#include <filesystem>
#include <sys/socket.h>

namespace orvd_sim_test
{
namespace
{

using std::chrono::milliseconds;
namespace fs = std::filesystem;

TEST_F(OrvdSimTest, SilentReceivesButDoesNotAnswerUntilResumed)
{
    start();
    auto c = client();
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    ASSERT_TRUE(send_bytes(*c, "STATUS"));
    // The log shows it arrived; no answer follows.
    EXPECT_EQ(sim.next_line("recv "), "recv wlan0 STATUS");
    // Half a second without a datagram counts as no answer.
    EXPECT_FALSE(receive(*c, milliseconds(500)).has_value());

    ASSERT_EQ(sim.steer("resume"), "ok resume");
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
    // The command sent while silent is never answered late.
    EXPECT_FALSE(receive(*c, milliseconds(300)).has_value());
}

TEST_F(OrvdSimTest, AttachReplyAnswersTheNextAttachWronglyAndDoesNotAttach)
{
    start();
    // Steering text writes a newline as backslash-n, and an empty text gives an empty reply. The
    // reply is sent exactly as given, with no newline added.
    struct {
        std::string steering, reply;
    } cases[] = {
        {"attach-reply OK", "OK"},
        {"attach-reply FAIL\\n", "FAIL\n"},
        {"attach-reply OK\\nAND MORE TEXT", "OK\nAND MORE TEXT"},
        {"attach-reply", ""},
    };
    for (const auto &k : cases) {
        // Each case gets a new client that is detached at the end, so the clients count starts at
        // zero every time.
        auto c = client();
        ASSERT_EQ(sim.steer(k.steering), "ok attach-reply");
        // Other commands are not affected.
        EXPECT_EQ(ask(*c, "PING"), "PONG\n");
        auto r = request(*c, "ATTACH");
        ASSERT_TRUE(r.has_value()) << k.steering;
        EXPECT_EQ(*r, k.reply) << k.steering;
        // A zero count shows that the replaced ATTACH did not attach.
        EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0") << k.steering;
        // Only once.
        EXPECT_EQ(ask(*c, "ATTACH"), "OK\n");
        EXPECT_EQ(ask(*c, "DETACH"), "OK\n");
    }
}

TEST_F(OrvdSimTest, AttachUnansweredLeavesOneAttachWithoutAnswerOrAttachment)
{
    start();
    auto c = client();
    ASSERT_EQ(sim.steer("attach-unanswered"), "ok attach-unanswered");
    EXPECT_EQ(ask(*c, "PING"), "PONG\n"); // other commands are served
    ASSERT_TRUE(send_bytes(*c, "ATTACH"));
    // received confirms from the log that the ATTACH arrived, so the missing reply comes from the
    // steering.
    EXPECT_TRUE(sim.received("wlan0", "ATTACH"));
    EXPECT_FALSE(receive(*c, milliseconds(500)).has_value());
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0");
    // Only once: the next ATTACH is answered and attaches.
    EXPECT_EQ(ask(*c, "ATTACH"), "OK\n");
    // After the unanswered one, a normal ATTACH raises the count from 0 to 1.
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=1");
}

TEST_F(OrvdSimTest, FloodSendsItsEventOverAndOverUntilEnded)
{
    start();
    auto c = client();
    EXPECT_EQ(ask(*c, "ATTACH"), "OK\n");
    // silent is set first to show that it does not hold back flood events.
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    ASSERT_EQ(sim.steer("flood CTRL-EVENT-NOTE flood"), "ok flood");
    // Many come, silent or not.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(receive(*c, milliseconds(1000)), "<2>CTRL-EVENT-NOTE flood") << i;
    // Events already sent before flood-end are drained first; only then do a further 300 ms of
    // quiet show that the flood stopped.
    ASSERT_EQ(sim.steer("flood-end"), "ok flood-end");
    // What was sent before the end is read, then nothing more comes.
    while (receive(*c, milliseconds(300)).has_value()) {
    }
    EXPECT_FALSE(receive(*c, milliseconds(300)).has_value());
}

TEST_F(OrvdSimTest, NextReplyReplacesOneReplyAndSkipsTheCommand)
{
    start();
    auto c = client();
    // The trailing blank leaves an empty replacement, so ADD_NETWORK gets an empty datagram. The
    // list below shows no network was added, because the command itself is skipped.
    ASSERT_EQ(sim.steer("next-reply "), "ok next-reply");
    EXPECT_EQ(ask(*c, "ADD_NETWORK"), ""); // an empty datagram
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n");

    std::string big(3000, 'r');
    ASSERT_EQ(sim.steer("next-reply " + big), "ok next-reply");
    EXPECT_EQ(ask(*c, "PING"), big);
    // \0 becomes a zero byte. The expected value is built with length 3, because a C string would
    // stop at the zero.
    ASSERT_EQ(sim.steer("next-reply a\\0b"), "ok next-reply");
    EXPECT_EQ(ask(*c, "STATUS"), std::string("a\0b", 3));
    ASSERT_EQ(sim.steer("next-reply PANG"), "ok next-reply");
    EXPECT_EQ(ask(*c, "PING"), "PANG");
    // Only one reply is replaced, so the next PING gets the normal answer.
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, EventBeforeReplyReachesEvenAnUnattachedClientFirst)
{
    start();
    auto c = client();
    ASSERT_EQ(sim.steer("event-before-reply CTRL-EVENT-CONNECTED - x [id=1 id_str=a]"),
              "ok event-before-reply");
    ASSERT_TRUE(send_bytes(*c, "STATUS"));
    // The event reaches a client that never attached, and it arrives ahead of the STATUS reply.
    EXPECT_EQ(receive(*c).value_or(""), "<2>CTRL-EVENT-CONNECTED - x [id=1 id_str=a]");
    EXPECT_EQ(receive(*c).value_or(""), "link_state=INACTIVE\n");
    // Once only.
    ASSERT_TRUE(send_bytes(*c, "PING"));
    EXPECT_EQ(receive(*c).value_or(""), "PONG\n");
}

TEST_F(OrvdSimTest, EventTextIsSentAsGivenWhenItCarriesItsOwnPrefix)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    // Text without a leading '<' gets "<2>" in front. Text that starts with "<3" is sent unchanged
    // even without the closing bracket. \t and \x21 are decoded, and 300 characters pass whole.
    struct {
        std::string steering, datagram;
    } cases[] = {
        {"event CTRL-EVENT-DISCONNECTED - gone", "<2>CTRL-EVENT-DISCONNECTED - gone"},
        {"event <3>CTRL-EVENT-TERMINATING - bye", "<3>CTRL-EVENT-TERMINATING - bye"},
        {"event <3CTRL-EVENT-CONNECTED - no bracket", "<3CTRL-EVENT-CONNECTED - no bracket"},
        {"event tab\\there\\x21", "<2>tab\there!"},
        {"event " + std::string(300, 'e'), "<2>" + std::string(300, 'e')},
    };
    for (const auto &k : cases) {
        ASSERT_EQ(sim.steer(k.steering), "ok event");
        EXPECT_EQ(receive(*c).value_or("<none>"), k.datagram);
    }
    // An unknown escape is refused, and so is a \x followed by only one hex digit.
    EXPECT_EQ(sim.steer("event bad\\q"), "error event: bad escape in text");
    EXPECT_EQ(sim.steer("event bad\\x4"), "error event: bad escape in text");
    // Refused lines send nothing to the attached client.
    EXPECT_FALSE(receive(*c, milliseconds(200)).has_value());
}

TEST_F(OrvdSimTest, DelayHoldsOneReplyWhileOthersAreServed)
{
    start();
    auto slow = client(), quick = client();
    ASSERT_EQ(sim.steer("delay 4000"), "ok delay");
    ASSERT_TRUE(send_bytes(*slow, "STATUS"));
    // Waiting for the recv line makes sure slow's STATUS is already being held before quick asks.
    ASSERT_EQ(sim.next_line("recv "), "recv wlan0 STATUS");
    EXPECT_EQ(ask(*quick, "PING"), "PONG\n");
    // quick was answered while slow's reply is still held.
    EXPECT_FALSE(receive(*slow, milliseconds(0)).has_value());
    // Ten seconds covers the 4000 ms delay.
    EXPECT_EQ(receive(*slow, milliseconds(10000)).value_or(""), "link_state=INACTIVE\n");
    // The delay must be given as a number of milliseconds.
    EXPECT_EQ(sim.steer("delay soon"), "error delay: needs milliseconds");
}

TEST_F(OrvdSimTest, AwayRemovesTheSocketsAndBackRestoresThem)
{
    std::string global = (dir / "global").string();
    start({"-i", "wlan0", "-i", "wlan1", "-g", global});
    auto c = client("wlan1");
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");

    ASSERT_EQ(sim.steer("away"), "ok away");
    EXPECT_FALSE(fs::exists(sock("wlan0")));
    EXPECT_FALSE(fs::exists(sock("wlan1")));
    EXPECT_FALSE(fs::exists(global));
    // errno is cleared, so only a value set by the failing send can pass the next check.
    errno = 0;
    EXPECT_FALSE(send_bytes(*c, "PING"));
    EXPECT_TRUE(errno == ECONNREFUSED || errno == ENOENT) << errno;

    ASSERT_EQ(sim.steer("back"), "ok back");
    for (const auto &p : {sock("wlan0"), sock("wlan1"), global})
        EXPECT_TRUE(fs::is_socket(p)) << p;
    // Attachments did not survive; new connections work.
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0 wlan1=0 @global=0");
    auto again = client("wlan1");
    EXPECT_EQ(ask(*again, "PING"), "PONG\n");
    // The state behind the interface did.
    EXPECT_EQ(ask(*again, "ADD_NETWORK"), "0\n");
}

TEST_F(OrvdSimTest, LinkDownAndUpMoveTheLinkOfTheNamedInterface)
{
    start({"-i", "wlan0", "-i", "wlan1"});
    auto c = client("wlan1");
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    // link-up needs an enabled network, and link-down needs the link to be up.
    EXPECT_EQ(sim.steer("link-up wlan1"), "error link-up: no enabled network");
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    ASSERT_EQ(ask(*c, "ENABLE_NETWORK 0"), "OK\n");
    EXPECT_EQ(sim.steer("link-down wlan1"), "error link-down: link is down already");

    EXPECT_EQ(sim.steer("link-up wlan1"), "ok link-up");
    // The event names network 0, the one just enabled, with its empty id_str.
    EXPECT_EQ(receive(*c).value_or(""),
              "<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:20:00:00 completed [id=0 id_str=]");
    EXPECT_EQ(sim.steer("link-down wlan1"), "ok link-down");
    EXPECT_EQ(receive(*c).value_or(""),
              "<2>CTRL-EVENT-DISCONNECTED bssid=02:00:5e:20:00:00 reason=4");
    // After link-down, STATUS is back to INACTIVE.
    EXPECT_EQ(ask(*c, "STATUS"), "link_state=INACTIVE\n");
    EXPECT_EQ(sim.steer("link-up nosuch"), "error link-up: no such interface");
}

TEST_F(OrvdSimTest, UnknownSteeringWordsAreRefusedAndHelpListsTheKnownOnes)
{
    start();
    EXPECT_EQ(sim.steer("dance now"), "error dance: unknown steering command");
    std::string help = sim.steer("help");
    // Each known word must appear in the help reply with a blank before it.
    for (const char *w :
         {"event", "event-to", "event-before-reply", "silent", "resume", "attach-reply",
          "next-reply", "delay", "away", "back", "clients", "link-down", "link-up", "quit",
          "attach-unanswered", "flood", "flood-end"})
        EXPECT_NE(help.find(std::string(" ") + w), std::string::npos) << w;
}

TEST_F(OrvdSimTest, QuitEndsCleanlyAndSaysGoodbye)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    ASSERT_EQ(sim.steer("quit"), "ok quit");
    // quit ends the daemon with status 0, after which the attached client has a TERMINATING event
    // and the socket is gone.
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_EQ(receive(*c).value_or(""), "<2>CTRL-EVENT-TERMINATING - terminate requested");
    EXPECT_FALSE(fs::exists(sock("wlan0")));
}

} // namespace
} // namespace orvd_sim_test
