// Event handling of the action mode, in process: the action file is a real
// script that appends its arguments and environment to a log, and run_action
// waits for it, so the log is complete when handle_event returns.
#include "ctrl_link.h"
#include "events.h"
#include "process.h"
#include "session.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using kit_test::read_file;
using kit_test::ScratchDir;

namespace
{

// The script logs "$1|$2|ORV_ID|ORV_ID_STR|ORV_CTRL_DIR" and writes "unset" for any variable that
// is absent. SetUp resets the globals that handle_event reads and changes, and clears the three
// variables, so state from earlier tests does not leak in.
class HandleEvent : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-events"};
    std::string script = (dir / "action.sh").string();
    std::string log = (dir / "log").string();

    void SetUp() override
    {
        kit_test::write_file(script, "#!/bin/sh\necho \"$1|$2|${ORV_ID-unset}|${ORV_ID_STR-unset}|"
                                     "${ORV_CTRL_DIR-unset}\" >> " +
                                         log + "\n");
        // The script must be executable for run_action to start it.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        action_path = script.c_str();
        // Duplicated because TearDown frees it.
        iface_name = strdup("wlan0");
        socket_dir = "/run/test-orvd";
        link_up = 0;
        link_id = 0;
        quit_flag = 0;
        unsetenv("ORV_ID");
        unsetenv("ORV_ID_STR");
        unsetenv("ORV_CTRL_DIR");
    }
    void TearDown() override
    {
        free(iface_name);
        iface_name = nullptr;
    }
    std::vector<std::string> runs()
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

using Lines = std::vector<std::string>;

TEST_F(HandleEvent, IdAndIdStringFromTheConnectedTail)
{
    struct Case {
        std::string event;
        std::string run; // what the action saw
        int id;
    };
    // The id is taken up to the next blank, so "[id=7]" passes "7]" to the action while link_id
    // still reads 7. The id string is the text after the first '=' of the next word, empty when
    // that word has none. Without "[id=", both variables stay unset and link_id is -1.
    const std::vector<Case> cases = {
        {"<2>CTRL-EVENT-CONNECTED - Connection to x completed [id=3 id_str=office]",
         "wlan0|CONNECTED|3|office|/run/test-orvd", 3},
        {"<2>CTRL-EVENT-CONNECTED - [id=4 id_str=]", "wlan0|CONNECTED|4||/run/test-orvd", 4},
        {"CTRL-EVENT-CONNECTED - no prefix [id=5", "wlan0|CONNECTED|5||/run/test-orvd", 5},
        {"<2>CTRL-EVENT-CONNECTED - [id=7]", "wlan0|CONNECTED|7]||/run/test-orvd", 7},
        {"<2>CTRL-EVENT-CONNECTED - [id=8 noequals]", "wlan0|CONNECTED|8||/run/test-orvd", 8},
        {"<2>CTRL-EVENT-CONNECTED - [id=9 a=b=c] tail", "wlan0|CONNECTED|9|b=c|/run/test-orvd", 9},
        {"<2>CTRL-EVENT-CONNECTED - plain", "wlan0|CONNECTED|unset|unset|/run/test-orvd", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        link_up = 0;
        std::filesystem::remove(log);
        // Each case starts with the link down and no log, so every CONNECTED event runs the
        // action.
        handle_event(c.event.c_str());
        EXPECT_EQ(runs(), Lines{c.run});
        EXPECT_EQ(link_up, 1);
        EXPECT_EQ(link_id, c.id);
    }
}

TEST_F(HandleEvent, ActionRunsOncePerNetworkAndOncePerDrop)
{
    const char *up3 = "<2>CTRL-EVENT-CONNECTED - [id=3 id_str=a]";
    const char *up4 = "<2>CTRL-EVENT-CONNECTED - [id=4 id_str=b]";
    const char *down = "<2>CTRL-EVENT-DISCONNECTED bssid=x reason=3";
    handle_event(down); // nothing is up yet
    handle_event(up3);
    handle_event(up3);
    handle_event(up4);
    handle_event(down);
    handle_event(down);
    handle_event("<2>CTRL-EVENT-CONNECTED - plain");
    handle_event("<2>CTRL-EVENT-CONNECTED - plain again");
    // A repeat for the same network does nothing, while a new network id runs the action again.
    // The first drop runs it once, still with the last id in the environment, and only the first
    // plain CONNECTED after the drop runs it.
    EXPECT_EQ(runs(),
              (Lines{"wlan0|CONNECTED|3|a|/run/test-orvd", "wlan0|CONNECTED|4|b|/run/test-orvd",
                     "wlan0|DISCONNECTED|4|b|/run/test-orvd",
                     "wlan0|CONNECTED|unset|unset|/run/test-orvd"}));
}

TEST_F(HandleEvent, FirstConnectedForNetworkZeroRuns)
{
    // link_id starts at 0 as well, but the link is down, so the first connect runs even for
    // network 0.
    handle_event("<2>CTRL-EVENT-CONNECTED - [id=0 id_str=x]");
    EXPECT_EQ(runs(), Lines{"wlan0|CONNECTED|0|x|/run/test-orvd"});
}

TEST_F(HandleEvent, UnrecognisedTextsAreIgnored)
{
    // These texts lack the " - " after the event name, have the wrong case, miss the '>' or name
    // another event. None of them runs the action, quits or sets ORV_CTRL_DIR.
    for (const char *text : {"<2>CTRL-EVENT-CONNECTED", "<2>ctrl-event-connected - [id=1]",
                             "<2CTRL-EVENT-CONNECTED - [id=1]", "<2>CTRL-EVENT-SCAN-RESULTS ",
                             "<2>CTRL-EVENT-TERMINATING"})
        handle_event(text);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(quit_flag, 0);
    EXPECT_EQ(getenv("ORV_CTRL_DIR"), nullptr);
}

TEST_F(HandleEvent, TerminatingSetsQuitFlag)
{
    testing::internal::CaptureStdout();
    handle_event("<2>CTRL-EVENT-TERMINATING - signal 15 received");
    // The notice goes to standard output and is checked there.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "orvd is terminating - stop monitoring\n");
    EXPECT_EQ(quit_flag, 1);
}

TEST_F(HandleEvent, MissingActionFileCountsAsHandled)
{
    // The action cannot be started here, yet the link state is still updated and ORV_ID is
    // exported into this process's own environment.
    action_path = "/nonexistent/action";
    handle_event("<2>CTRL-EVENT-CONNECTED - [id=2 id_str=x]");
    EXPECT_EQ(link_up, 1);
    EXPECT_EQ(link_id, 2);
    EXPECT_STREQ(getenv("ORV_ID"), "2");
}

// The action file gets the client's environment but not its connection.
TEST_F(HandleEvent, ActionDoesNotInheritTheControlSocket)
{
    ScratchDir daemon_dir("orvctl-events-peer");
    std::string peer = (daemon_dir / "wlan0").string();
    int daemon_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, peer.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(daemon_sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    orv_ctrl *ctrl = orv_ctrl_open(peer.c_str());
    ASSERT_NE(ctrl, nullptr);

    std::string fds = (dir / "fds").string();
    // Replaces the logging script with one that lists its own open descriptors.
    kit_test::write_file(script, "#!/bin/sh\nls -l /proc/$$/fd > " + fds + "\n");
    run_action(script.c_str(), "wlan0", "CONNECTED");
    std::string listing = read_file(fds);
    orv_ctrl_close(ctrl);
    close(daemon_sock);

    ASSERT_NE(listing, "");
    // The listing must exist but must contain no socket entry.
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

} // namespace
