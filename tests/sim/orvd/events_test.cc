// Events: to attached clients only, in order, after the reply that caused
// them; gone clients are dropped, slow ones are waited for.
#include "sim_fixture.h"

#include <unistd.h>

namespace orvd_sim_test
{
namespace
{

using std::chrono::milliseconds;

// Adds network 0 with an SSID the simulator's neighbourhood knows and an id string.
void add_home_network(OrvdSimTest &t, TestClient &c)
{
    ASSERT_EQ(t.ask(c, "ADD_NETWORK"), "0\n");
    ASSERT_EQ(t.ask(c, "SET_NETWORK 0 ssid \"home\""), "OK\n");
    ASSERT_EQ(t.ask(c, "SET_NETWORK 0 id_str \"house\""), "OK\n");
}

TEST_F(OrvdSimTest, SelectingANetworkTellsAttachedClientsOnly)
{
    start();
    auto watcher = client(), bystander = client(), actor = client();
    ASSERT_EQ(ask(*watcher, "ATTACH"), "OK\n");
    add_home_network(*this, *actor);
    EXPECT_EQ(ask(*actor, "SELECT_NETWORK 0"), "OK\n");

    EXPECT_EQ(receive(*watcher).value_or(""),
              "<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:10:00:01 completed "
              "[id=0 id_str=house]");
    EXPECT_FALSE(receive(*bystander, milliseconds(300)).has_value());
    EXPECT_TRUE(actor->events.empty());
    EXPECT_FALSE(receive(*actor, milliseconds(100)).has_value());
}

TEST_F(OrvdSimTest, TheEventFollowsTheReplyOfTheCommandThatCausedIt)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    add_home_network(*this, *c);
    ASSERT_TRUE(send_bytes(*c, "SELECT_NETWORK 0"));
    EXPECT_EQ(receive(*c).value_or(""), "OK\n");
    EXPECT_TRUE(receive(*c).value_or("").starts_with("<2>CTRL-EVENT-CONNECTED - "));
}

TEST_F(OrvdSimTest, LinkChangesAnnounceThemselves)
{
    start();
    auto w = client(), c = client();
    ASSERT_EQ(ask(*w, "ATTACH"), "OK\n");
    add_home_network(*this, *c);
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "1\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 1 ssid \"elsewhere\""), "OK\n");

    struct {
        const char *cmd;
        std::vector<std::string> events;
    } steps[] = {
        {"SELECT_NETWORK 0",
         {"<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:10:00:01 completed [id=0 "
          "id_str=house]"}},
        // Switching networks drops the old link first.
        {"SELECT_NETWORK 1",
         {"<2>CTRL-EVENT-DISCONNECTED bssid=02:00:5e:10:00:01 reason=3",
          "<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:20:00:01 completed [id=1 id_str=]"}},
        {"REASSOCIATE",
         {"<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:20:00:01 completed [id=1 id_str=]"}},
        {"DISCONNECT", {"<2>CTRL-EVENT-DISCONNECTED bssid=02:00:5e:20:00:01 reason=3"}},
        {"DISCONNECT", {}}, // down already: nothing to announce
        {"REASSOCIATE",
         {"<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:20:00:01 completed [id=1 id_str=]"}},
        {"DISABLE_NETWORK 1", {"<2>CTRL-EVENT-DISCONNECTED bssid=02:00:5e:20:00:01 reason=3"}},
        {"ENABLE_NETWORK 0", {}}, // enabling alone does not connect
        {"REASSOCIATE",
         {"<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:10:00:01 completed [id=0 "
          "id_str=house]"}},
        {"REMOVE_NETWORK 0", {"<2>CTRL-EVENT-DISCONNECTED bssid=02:00:5e:10:00:01 reason=3"}},
        {"SCAN", {"<2>CTRL-EVENT-SCAN-RESULTS "}},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(ask(*c, s.cmd), "OK\n") << s.cmd;
        for (const auto &e : s.events)
            EXPECT_EQ(receive(*w).value_or("<none>"), e) << s.cmd;
        // Nothing more than that.
        EXPECT_EQ(ask(*w, "PING"), "PONG\n") << s.cmd;
        EXPECT_TRUE(w->events.empty()) << s.cmd << ": " << w->events.front();
        w->events.clear();
    }
}

TEST_F(OrvdSimTest, DetachedClientGetsNoMoreEvents)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-ONE x"), "ok event");
    EXPECT_EQ(receive(*c).value_or(""), "<2>CTRL-EVENT-ONE x");
    ASSERT_EQ(ask(*c, "DETACH"), "OK\n");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-TWO y"), "ok event");
    EXPECT_FALSE(receive(*c, milliseconds(300)).has_value());
}

TEST_F(OrvdSimTest, AttachingTwiceStillGivesEachEventOnce)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=1");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-X "), "ok event");
    EXPECT_EQ(receive(*c).value_or(""), "<2>CTRL-EVENT-X ");
    EXPECT_FALSE(receive(*c, milliseconds(200)).has_value());
}

TEST_F(OrvdSimTest, ClientWhoseSocketIsGoneIsDropped)
{
    start();
    auto stays = client(), goes = client();
    ASSERT_EQ(ask(*stays, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*goes, "ATTACH"), "OK\n");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=2");
    close_client(*goes); // socket closed and its file removed, without DETACH

    ASSERT_EQ(sim.steer("event CTRL-EVENT-PROBE "), "ok event");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=1");
    EXPECT_EQ(receive(*stays).value_or(""), "<2>CTRL-EVENT-PROBE ");
}

TEST_F(OrvdSimTest, ClientClosedButFileLeftIsDroppedToo)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    // The file stays but nobody listens on it any more: ECONNREFUSED.
    close(c->fd);
    c->fd = -1;
    ASSERT_EQ(sim.steer("event CTRL-EVENT-PROBE "), "ok event");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0");
}

TEST_F(OrvdSimTest, SlowReaderGetsEveryEventInOrder)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    // Far more than a datagram socket queues by default; nothing is read meanwhile.
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(sim.steer("event CTRL-EVENT-N " + std::to_string(i)), "ok event");
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(receive(*c).value_or("<none>"), "<2>CTRL-EVENT-N " + std::to_string(i));
    // The reply to a command comes after what was queued before it.
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=1");
}

// Sends `count` numbered events through the steering channel and waits until
// the daemon has taken them all.
void push_events(OrvdSimTest &t, int count)
{
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += "event CTRL-EVENT-N " + std::to_string(i) + "\n";
    ASSERT_NO_THROW(t.sim.child().write(burst));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(t.sim.next_line("ok event"), "ok event");
}

// The kernel charges what a client has not read to the daemon's socket, so a
// client that stops reading stalls that socket for everyone. Nothing is lost
// meanwhile, and once that client goes, the rest arrives in order.
TEST_F(OrvdSimTest, StalledSocketRecoversWhenTheDeafClientGoes)
{
    start();
    auto deaf = client(), other = client();
    ASSERT_EQ(ask(*deaf, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*other, "ATTACH"), "OK\n");
    push_events(*this, 600);
    close_client(*deaf);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(receive(*other).value_or("<none>"), "<2>CTRL-EVENT-N " + std::to_string(i));
    EXPECT_EQ(ask(*other, "PING"), "PONG\n");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=1");
}

TEST_F(OrvdSimTest, ClientThatNeverReadsIsDroppedInTheEnd)
{
    start();
    auto deaf = client();
    ASSERT_EQ(ask(*deaf, "ATTACH"), "OK\n");
    push_events(*this, 1000);
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0");
    // What it finds waiting is the beginning of the series, in order, and
    // nothing after it was dropped.
    int got = 0;
    while (auto d = receive(*deaf, milliseconds(300)))
        ASSERT_EQ(*d, "<2>CTRL-EVENT-N " + std::to_string(got++));
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 1000);
    EXPECT_EQ(ask(*deaf, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, QueueLimitKeepsASlowClientThroughABurst)
{
    start();
    auto slow = client();
    ASSERT_EQ(ask(*slow, "ATTACH"), "OK\n");
    EXPECT_EQ(sim.steer("queue-limit 0"), "error queue-limit: needs a number of datagrams");
    ASSERT_EQ(sim.steer("queue-limit 2500"), "ok queue-limit");
    push_events(*this, 2000);
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=1");
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(receive(*slow).value_or("<none>"), "<2>CTRL-EVENT-N " + std::to_string(i));
    EXPECT_EQ(ask(*slow, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, GlobalSocketClientsHearEveryInterface)
{
    std::string global = (dir / "global").string();
    start({"-i", "wlan0", "-i", "wlan1", "-g", global});
    auto g = client(global), w0 = client("wlan0"), w1 = client("wlan1");
    ASSERT_EQ(ask(*g, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*w0, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*w1, "ADD_NETWORK"), "0\n");
    ASSERT_EQ(ask(*w1, "SELECT_NETWORK 0"), "OK\n");
    std::string connected =
        "<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:20:00:00 completed [id=0 id_str=]";
    EXPECT_EQ(receive(*g).value_or(""), connected);
    // wlan0's client hears nothing of wlan1.
    EXPECT_FALSE(receive(*w0, milliseconds(300)).has_value());

    EXPECT_EQ(sim.steer("event-to wlan0 CTRL-EVENT-ONLY-W0 "), "ok event-to");
    EXPECT_EQ(receive(*w0).value_or(""), "<2>CTRL-EVENT-ONLY-W0 ");
    EXPECT_EQ(sim.steer("event-to @global CTRL-EVENT-ONLY-G "), "ok event-to");
    EXPECT_EQ(receive(*g).value_or(""), "<2>CTRL-EVENT-ONLY-G ");
    EXPECT_FALSE(receive(*w0, milliseconds(200)).has_value());
    EXPECT_EQ(sim.steer("event-to nosuch x"), "error event-to: no such socket");
}

} // namespace
} // namespace orvd_sim_test
