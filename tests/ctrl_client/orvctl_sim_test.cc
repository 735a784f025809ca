// orvctl against the stand-in daemon orvd-sim: a one-shot session over the
// network model, and the action mode with its action file.
#include "child.h"
#include "orvctl_runner.h"
#include "orvd_sim.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kit_test;

namespace
{

// The action file writes one line per run into a FIFO the test reads, so the
// test learns of each run as it happens.
class ActionLog
{
  public:
    explicit ActionLog(const std::filesystem::path &dir)
        : fifo_(dir / "actions"), script_(dir / "action.sh")
    {
        EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        read_fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keep_fd_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC); // never a hang-up between runs
        write_file(script_, "#!/bin/sh\necho \"$1|$2|${ORV_ID-unset}|${ORV_ID_STR-unset}|"
                            "${ORV_CTRL_DIR-unset}|$#\" > " +
                                fifo_.string() + "\n");
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    ~ActionLog()
    {
        close(read_fd_);
        close(keep_fd_);
    }
    const std::filesystem::path &script() const { return script_; }
    // The next line an action run wrote, or "" after timeout_ms.
    std::string next(int timeout_ms = 30000)
    {
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            pollfd p{read_fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return "";
            char b[512];
            ssize_t n = read(read_fd_, b, sizeof b);
            if (n > 0)
                buf_.append(b, static_cast<size_t>(n));
        }
    }

  private:
    std::filesystem::path fifo_, script_;
    int read_fd_ = -1, keep_fd_ = -1;
    std::string buf_;
};

class OrvctlSim : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-sim"};
    std::string sockdir = (dir / "orvd").string();
    OrvdSim sim{dir / "orvd", {"wlan0", "wlan1"}};

    OrvctlRun oneshot(std::vector<std::string> words)
    {
        std::vector<std::string> args = {"-p", sockdir, "-i", "wlan0"};
        args.insert(args.end(), words.begin(), words.end());
        return run_orvctl(args);
    }
    std::vector<std::string> orvctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), kit_bin("orvctl"));
        return args;
    }
};

TEST_F(OrvctlSim, NetworkSessionThroughOneShotCommands)
{
    EXPECT_EQ(oneshot({"add_network"}).out, "0\n");
    EXPECT_EQ(oneshot({"set_network", "0", "ssid", "\"home net\""}).out, "OK\n");
    EXPECT_EQ(oneshot({"set_network", "0", "psk", "\"correct horse\""}).out, "OK\n");
    EXPECT_EQ(oneshot({"get_network", "0", "ssid"}).out, "\"home net\"\n");
    EXPECT_EQ(oneshot({"list_networks"}).out,
              "network id / ssid / bssid / flags\n0\thome net\tany\t[DISABLED]\n");
    EXPECT_EQ(oneshot({"select_network", "0"}).out, "OK\n");
    OrvctlRun status = oneshot({"status"});
    EXPECT_NE(status.out.find("ssid=home net\n"), std::string::npos);
    EXPECT_NE(status.out.find("link_state=COMPLETED\n"), std::string::npos);

    EXPECT_TRUE(sim.received("wlan0", "SET_NETWORK 0 ssid \"home net\""));
    EXPECT_TRUE(sim.received("wlan0", "SET_NETWORK 0 psk [hidden:15]"));
    EXPECT_TRUE(sim.received("wlan0", "SELECT_NETWORK 0"));
    EXPECT_FALSE(sim.has_received("wlan0", "ATTACH"));

    OrvctlRun other = run_orvctl({"-p", sockdir, "-i", "wlan1", "status", "verbose"});
    EXPECT_NE(other.out.find("ifname=wlan1\n"), std::string::npos);
    EXPECT_TRUE(sim.received("wlan1", "STATUS-VERBOSE"));
}

// A hostile access point's name: set the window title, ring, clear the screen.
const std::string hostile_hex = "1b5d303b7469746c65071b5b324a";
const std::string hostile_shown = "\\x1b]0;title\\x07\\x1b[2J"; // as \x1b text
const std::string hostile_raw = "\x1b]0;title\x07\x1b[2J";

// Terminal controls in what the daemon sends, escaped by the daemon itself
// (the network list, the status) or sent raw (a reply forged by steering, an
// event): on a terminal orvctl shows them all escaped, never raw; into a pipe
// it writes the bytes it got.
TEST_F(OrvctlSim, ControlsFromTheDaemonAreEscapedOnATerminalOnly)
{
    ASSERT_EQ(oneshot({"add_network"}).out, "0\n");
    ASSERT_EQ(oneshot({"set_network", "0", "ssid", hostile_hex}).out, "OK\n");
    ASSERT_EQ(oneshot({"select_network", "0"}).out, "OK\n");
    struct Case {
        std::vector<std::string> words;
        std::string steer;     // sent before the command runs, if any
        std::string on_screen; // a line that a terminal shows
        std::string piped;     // all that goes into a pipe
    } cases[] = {
        {{"list_networks"},
         "",
         "0\t" + hostile_shown + "\tany\t[CURRENT]",
         "network id / ssid / bssid / flags\n0\t" + hostile_shown + "\tany\t[CURRENT]\n"},
        {{"status"}, "", "ssid=" + hostile_shown, ""},
        {{"status"},
         "next-reply ssid=\\x1b]0;title\\x07\\x1b[2J\\x7f\\xc2\\x9b\\r\\n",
         "ssid=" + hostile_shown + "\\x7f\\xc2\\x9b\\x0d",
         "ssid=" + hostile_raw + "\x7f\xc2\x9b\r\n"},
        {{"status"},
         "event-before-reply CTRL-EVENT-NOTE \\x1b]0;title\\x07\\x1b[2J",
         "<2>CTRL-EVENT-NOTE " + hostile_shown,
         "<2>CTRL-EVENT-NOTE " + hostile_raw + "\n"},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {kit_bin("orvctl"), "-p", sockdir, "-i", "wlan0"};
        args.insert(args.end(), k.words.begin(), k.words.end());
        SCOPED_TRACE(k.words[0] + " " + k.steer);

        if (!k.steer.empty()) {
            ASSERT_EQ(sim.steer(k.steer).rfind("ok ", 0), 0u);
        }
        ChildOptions on_tty;
        on_tty.terminal = true;
        Child tty(args, on_tty);
        EXPECT_EQ(tty.wait_exit(), 0);
        std::string out = tty.output();
        EXPECT_NE(out.find(k.on_screen + "\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find_first_of("\x1b\x07\x7f\x9b"), std::string::npos) << out;

        if (!k.steer.empty()) {
            ASSERT_EQ(sim.steer(k.steer).rfind("ok ", 0), 0u);
        }
        std::vector<std::string> words(args.begin() + 1, args.end());
        OrvctlRun piped = run_orvctl(words);
        EXPECT_EQ(piped.status, 0);
        if (k.piped.empty())
            EXPECT_NE(piped.out.find(k.on_screen + "\n"), std::string::npos) << piped.out;
        else if (k.steer.starts_with("event"))
            EXPECT_EQ(piped.out.substr(0, k.piped.size()), k.piped) << piped.out;
        else
            EXPECT_EQ(piped.out, k.piped);
    }
}

TEST_F(OrvctlSim, ActionModeRunsTheActionFileOnLinkChanges)
{
    ActionLog log(dir.path);
    Child mon(orvctl({"-p", sockdir, "-i", "wlan0", "-a", log.script().string(), "status"}));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));

    // A real link change of the daemon's model.
    ASSERT_EQ(oneshot({"add_network"}).out, "0\n");
    oneshot({"set_network", "0", "ssid", "\"home\""});
    oneshot({"select_network", "0"});
    EXPECT_EQ(log.next(), "wlan0|CONNECTED|0||" + sockdir + "|2");

    const std::string up3 = "event CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:00:03 "
                            "completed [id=3 id_str=office]";
    ASSERT_EQ(sim.steer(up3), "ok event");
    EXPECT_EQ(log.next(), "wlan0|CONNECTED|3|office|" + sockdir + "|2");
    ASSERT_EQ(sim.steer(up3), "ok event"); // same network: no action
    ASSERT_EQ(sim.steer("event CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:03 reason=3"),
              "ok event");
    EXPECT_EQ(log.next(), "wlan0|DISCONNECTED|3|office|" + sockdir + "|2");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:00:03 reason=3"),
              "ok event");
    ASSERT_EQ(sim.steer("event <3>CTRL-EVENT-CONNECTED no id here"), "ok event");
    EXPECT_EQ(log.next(), "wlan0|CONNECTED|unset|unset|" + sockdir + "|2");

    ASSERT_EQ(sim.steer("quit"), "ok quit");
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_NE(mon.output().find("orvd is terminating - stop monitoring\n"), std::string::npos);
    EXPECT_FALSE(sim.has_received("wlan0", "STATUS"));
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

TEST_F(OrvctlSim, ActionModeEndsWhenThePingGoesUnanswered)
{
    ActionLog log(dir.path);
    Child mon(orvctl({"-p", sockdir, "-i", "wlan0", "-a", log.script().string()}));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    ASSERT_TRUE(sim.received("wlan0", "PING")); // after two quiet seconds, answered
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_NE(mon.output().find("orvd did not reply to PING command - exiting\n"),
              std::string::npos);
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

TEST_F(OrvctlSim, ActionModeStopsAtOnceWhenAttachFails)
{
    ASSERT_EQ(sim.steer("attach-reply OK"), "ok attach-reply");
    OrvctlRun r = run_orvctl({"-p", sockdir, "-i", "wlan0", "-a", "/bin/true"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Warning: Failed to attach to orvd.\n");
}

// A daemon too busy to answer the monitor's ATTACH: the monitor warns once,
// goes on, and tries ATTACH again after its next answered PING.
TEST_F(OrvctlSim, ActionModeTriesAnUnansweredAttachAgain)
{
    ActionLog log(dir.path);
    ASSERT_EQ(sim.steer("attach-unanswered"), "ok attach-unanswered");
    Child mon(orvctl({"-p", sockdir, "-i", "wlan0", "-a", log.script().string()}));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    ASSERT_TRUE(sim.received("wlan0", "PING"));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH", 30, 2));
    for (int i = 0; i < 300 && sim.steer("clients") != "ok clients wlan0=1 wlan1=0"; ++i)
        usleep(20000);
    ASSERT_EQ(sim.steer("clients"), "ok clients wlan0=1 wlan1=0");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-CONNECTED - up [id=2 id_str=lab]"), "ok event");
    EXPECT_EQ(log.next(), "wlan0|CONNECTED|2|lab|" + sockdir + "|2");

    ASSERT_EQ(sim.steer("quit"), "ok quit");
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_EQ(mon.output(), "Warning: Failed to attach to orvd.\n"
                            "orvd is terminating - stop monitoring\n");
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

// Relative action and pid file paths still work from the background.
TEST_F(OrvctlSim, BackgroundMonitorWithPidFile)
{
    ActionLog log(dir.path);
    ProcessOptions in_dir;
    in_dir.cwd = dir.path;
    OrvctlRun fg =
        run_orvctl({"-B", "-P", "monitor.pid", "-a", "./action.sh", "-p", sockdir, "-i", "wlan1"},
                   in_dir, false);
    EXPECT_EQ(fg.status, 0);
    ASSERT_TRUE(sim.received("wlan1", "ATTACH"));
    ASSERT_EQ(sim.steer("event-to wlan1 CTRL-EVENT-CONNECTED - up [id=1 id_str=lab]"),
              "ok event-to");
    EXPECT_EQ(log.next(), "wlan1|CONNECTED|1|lab|" + sockdir + "|2");

    // The pid file was written before the monitor began to handle events.
    std::string pid_text = read_file(dir / "monitor.pid");
    ASSERT_FALSE(pid_text.empty());
    int bg = std::stoi(pid_text);
    EXPECT_EQ(pid_text, std::to_string(bg) + "\n");
    EXPECT_NE(bg, fg.pid);

    ASSERT_EQ(sim.steer("quit"), "ok quit");
    ASSERT_TRUE(wait_gone(bg, 30000));
    EXPECT_FALSE(std::filesystem::exists(dir / "monitor.pid"));
    EXPECT_TRUE(own_socket_files(fg.pid).empty());
}

// An event that comes while the monitor waits for the answer to its PING is
// handled as if it had come between waits.
TEST_F(OrvctlSim, ActionModeRunsTheActionForAnEventBeforeThePong)
{
    ActionLog log(dir.path);
    Child mon(orvctl({"-p", sockdir, "-i", "wlan0", "-a", log.script().string()}));
    ASSERT_TRUE(sim.received("wlan0", "PING")); // the monitor is in its loop
    ASSERT_EQ(sim.steer("event-before-reply CTRL-EVENT-CONNECTED - up [id=4 id_str=home]"),
              "ok event-before-reply");
    ASSERT_TRUE(sim.received("wlan0", "PING", 30, 2));
    EXPECT_EQ(log.next(), "wlan0|CONNECTED|4|home|" + sockdir + "|2");
    mon.signal(SIGTERM);
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

} // namespace
