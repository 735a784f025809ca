// The orvd-sim driver itself: acknowledgements come back as they arrive,
// "error" as promptly as "ok", and the command log is found line by line.
#include "ctrl_test_client.h"
#include "orvd_sim.h"
#include "process.h"

#include <gtest/gtest.h>

using namespace kit_test;

TEST(OrvdSimDriver, SteerReturnsOkAndErrorAcknowledgementsAtOnce)
{
    ScratchDir dir("simdriver");
    OrvdSim sim(dir / "run");
    EXPECT_EQ(sim.steer("resume"), "ok resume");
    EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0");
    // An error is the acknowledgement too: no waiting for an "ok" that never comes.
    EXPECT_EQ(sim.steer("delay soon"), "error delay: needs milliseconds");
    EXPECT_EQ(sim.steer("nonsense"), "error nonsense: unknown steering command");
    EXPECT_EQ(sim.steer("resume"), "ok resume");
}

TEST(OrvdSimDriver, ReceivedCountsLoggedCommands)
{
    ScratchDir dir("simdriver");
    OrvdSim sim(dir / "run", {"wlan0", "wlan1"});
    TestClient c;
    ASSERT_TRUE(open_client(c, (dir / "client").string(), (dir / "run" / "wlan1").string()));
    EXPECT_FALSE(sim.has_received("wlan1", "PING"));
    ASSERT_EQ(request(c, "PING").value_or(""), "PONG\n");
    ASSERT_EQ(request(c, "PING").value_or(""), "PONG\n");
    EXPECT_TRUE(sim.received("wlan1", "PING", 10, 2));
    EXPECT_FALSE(sim.received("wlan1", "PING", 0.2, 3));
    EXPECT_FALSE(sim.has_received("wlan0", "PING"));
    // Lines taken by next_line still count for received.
    EXPECT_EQ(sim.next_line("recv "), "recv wlan1 PING");
    EXPECT_TRUE(sim.has_received("wlan1", "PING"));
}

TEST(OrvdSimDriver, EndsWithItsInputAndReportsTheStatus)
{
    ScratchDir dir("simdriver");
    OrvdSim sim;
    EXPECT_FALSE(sim.started());
    sim.start({"-p", (dir / "run").string(), "-i", "wlan0"}, dir / "stderr");
    EXPECT_EQ(sim.next_line("ready"), "ready");
    sim.close_input();
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_EQ(read_file(dir / "stderr"), "");
}
