// The interactive shell in a real terminal (tmux), judged by what the screen
// shows: events printed while a line is typed, argument completion, keys
// typed while the keep-alive waits for a silent daemon, a resized terminal,
// and a stop and continue under a job-control shell.
#include "orvctl_runner.h"
#include "orvd_sim.h"
#include "tmux_screen.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace kit_test;

namespace
{

using Words = std::set<std::string>;

class OrvctlScreen : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-screen"};
    std::string sockdir = (dir / "orvd").string();
    std::filesystem::path home = dir / "home";

    void SetUp() override { std::filesystem::create_directory(home); }

    std::unique_ptr<TmuxScreen> start_shell()
    {
        auto screen = std::make_unique<TmuxScreen>(
            dir.path, std::vector<std::string>{kit_bin("orvctl"), "-p", sockdir, "-i", "wlan0"},
            std::vector<std::string>{"HOME=" + home.string()});
        EXPECT_TRUE(screen->wait_line("Interactive mode")) << screen->dump();
        EXPECT_TRUE(screen->wait_last_line(">")) << screen->dump();
        return screen;
    }
};

// However many events come while a line is typed, the screen keeps one
// prompt line, the last one, with the text typed so far and the cursor after
// it; the events stand above it in the order they came.
TEST_F(OrvctlScreen, EventsWhileTypingLeaveOnePromptLineWithTheTypedText)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    const std::string typed = "get_net";
    constexpr int events = 20;
    size_t next_key = 0;
    for (int i = 1; i <= events; ++i) {
        if (i % 3 == 0 && next_key < typed.size())
            screen->type(typed.substr(next_key++, 1));
        ASSERT_EQ(sim.steer("event CTRL-EVENT-NOTE " + std::to_string(i)), "ok event");
    }
    screen->type(typed.substr(next_key));
    ASSERT_TRUE(screen->wait_line("<2>CTRL-EVENT-NOTE " + std::to_string(events)))
        << screen->dump();
    ASSERT_TRUE(screen->wait_last_line("> " + typed)) << screen->dump();

    auto lines = screen->lines();
    ASSERT_GE(lines.size(), static_cast<size_t>(events) + 1);
    int prompts = 0;
    for (const auto &l : lines)
        prompts += l.rfind(">", 0) == 0 ? 1 : 0;
    EXPECT_EQ(prompts, 1) << screen->dump();
    for (int i = 1; i <= events; ++i)
        EXPECT_EQ(
            lines[lines.size() - 1 - static_cast<size_t>(events) - 1 + static_cast<size_t>(i)],
            "<2>CTRL-EVENT-NOTE " + std::to_string(i))
            << screen->dump();
    EXPECT_EQ(screen->cursor_x(), static_cast<int>(typed.size()) + 2);

    screen->type("work 0 ssid");
    screen->keys({"Enter"});
    EXPECT_TRUE(sim.received("wlan0", "GET_NETWORK 0 ssid")) << screen->dump();
    EXPECT_TRUE(screen->wait_last_line(">")) << screen->dump();
}

// A typed line longer than the screen is wide takes two rows: events clear
// both, and both come back once, below the events.
TEST_F(OrvctlScreen, EventsWhileALongLineIsTypedLeaveItsRowsOnce)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell(); // 100 columns
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    const std::string head = "bssid 0 " + std::string(90, 'a'); // with "> ", one full row
    const std::string tail = std::string(30, 'b');
    screen->type(head + tail);
    ASSERT_TRUE(screen->wait_last_line(tail)) << screen->dump();
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(sim.steer("event CTRL-EVENT-NOTE " + std::to_string(i)), "ok event");
    ASSERT_TRUE(screen->wait_line("<2>CTRL-EVENT-NOTE 5")) << screen->dump();
    ASSERT_TRUE(screen->wait_last_line(tail)) << screen->dump();

    auto lines = screen->lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[lines.size() - 2], "> " + head) << screen->dump();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> " + head), 1) << screen->dump();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), tail), 1) << screen->dump();
    EXPECT_EQ(lines[lines.size() - 3], "<2>CTRL-EVENT-NOTE 5") << screen->dump();
    EXPECT_EQ(screen->cursor_x(), static_cast<int>(tail.size()));
}

TEST_F(OrvctlScreen, CursorInsideTheTypedTextStaysThereAcrossAnEvent)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    screen->type("sus");
    screen->keys({"Left", "Left"});
    ASSERT_EQ(sim.steer("event CTRL-EVENT-NOTE one"), "ok event");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-NOTE two"), "ok event");
    ASSERT_TRUE(screen->wait_line("<2>CTRL-EVENT-NOTE two")) << screen->dump();
    ASSERT_TRUE(screen->wait_last_line("> sus"));
    EXPECT_EQ(screen->cursor_x(), 3);
    screen->type("tat");
    screen->keys({"Enter"});
    EXPECT_TRUE(sim.received("wlan0", "STATUS")) << screen->dump();
}

// A reconnection whose ATTACH the busy daemon leaves unanswered: one warning,
// then the keep-alive asks again until it is answered, and events show.
TEST_F(OrvctlScreen, UnansweredAttachOfAReconnectionIsTriedAgainUntilEventsCome)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    ASSERT_EQ(sim.steer("away"), "ok away");
    ASSERT_TRUE(screen->wait_line("Connection to orvd lost - trying to reconnect"))
        << screen->dump();
    ASSERT_EQ(sim.steer("attach-unanswered"), "ok attach-unanswered");
    ASSERT_EQ(sim.steer("back"), "ok back");
    ASSERT_TRUE(sim.received("wlan0", "ATTACH", 30, 2));
    EXPECT_TRUE(screen->wait_line("Warning: Failed to attach to orvd.")) << screen->dump();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH", 30, 3)) << screen->dump();
    // Wait until the daemon has us as a client again before sending.
    for (int i = 0; i < 300 && sim.steer("clients") != "ok clients wlan0=1"; ++i)
        usleep(20000);
    ASSERT_EQ(sim.steer("clients"), "ok clients wlan0=1");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-NOTE attached again"), "ok event");
    EXPECT_TRUE(screen->wait_line("<2>CTRL-EVENT-NOTE attached again")) << screen->dump();
    EXPECT_TRUE(screen->wait_last_line(">")) << screen->dump();

    auto lines = screen->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Warning: Failed to attach to orvd."), 1)
        << screen->dump();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind(">", 0) == 0; }),
              1)
        << screen->dump();
}

// What Tab offers after `typed`: the words listed below the line typed. The
// first Tab may put a common beginning in place, so up to two more list.
// The screen is cleared first.
Words offered(TmuxScreen &screen, const std::string &typed, bool expect_list)
{
    screen.keys({"C-u", "C-l"});
    EXPECT_TRUE(screen.wait_last_line(">")) << screen.dump();
    screen.type(typed);
    screen.keys({"Tab", "Tab", "Tab"});
    Words words;
    std::vector<std::string> lines;
    std::string shown = "> " + typed;
    shown.erase(shown.find_last_not_of(' ') + 1); // as lines() gives it
    auto listed = [&] {
        lines = screen.lines();
        return lines.size() >= 3 && lines.back().rfind(shown, 0) == 0;
    };
    // A list comes at once; for none, a moment shows that none comes.
    for (int i = 0; i < (expect_list ? 1000 : 30) && !listed(); ++i)
        usleep(30000);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(shown, 0) == 0)
            continue;
        std::istringstream in(lines[i]);
        for (std::string w; in >> w;)
            words.insert(w);
    }
    return words;
}

TEST_F(OrvctlScreen, ArgumentsCompleteFromTheDaemonAndNeverFromFileNames)
{
    OrvdSim sim(dir / "orvd", {"wlan0", "wlan1"});
    OrvctlRun r = run_orvctl({"-p", sockdir, "-i", "wlan0", "add_network"});
    ASSERT_EQ(r.out, "0\n");
    run_orvctl({"-p", sockdir, "-i", "wlan0", "add_network"});
    run_orvctl({"-p", sockdir, "-i", "wlan0", "scan"});
    std::string results = run_orvctl({"-p", sockdir, "-i", "wlan0", "scan_results"}).out;
    Words bssids;
    for (size_t at = results.find('\n'); at != std::string::npos && at + 1 < results.size();
         at = results.find('\n', at + 1))
        bssids.insert(results.substr(at + 1, results.find('\t', at + 1) - at - 1));
    ASSERT_GE(bssids.size(), 2u) << results;
    // Files that file-name completion would offer, here and beside the sockets.
    write_file(dir / "0-notes", "");
    write_file(dir / "wlan-notes", "");
    write_file(dir / "orvd" / "wlan9.txt", "");

    auto screen = start_shell();
    const Words ids = {"0", "1"};
    const Words network_vars = {"ssid", "psk", "key_mgmt", "identity", "password"};
    const Words set_vars = {"EAPOL::heldPeriod",          "EAPOL::authPeriod",
                            "EAPOL::startPeriod",         "EAPOL::maxStart",
                            "dot11RSNAConfigPMKLifetime", "dot11RSNAConfigPMKReauthThreshold",
                            "dot11RSNAConfigSATimeout"};
    struct Row {
        std::string typed;
        Words want;
    };
    std::vector<Row> rows;
    for (const char *w : {"select_network", "enable_network", "disable_network", "remove_network",
                          "set_network", "get_network", "bssid", "identity", "password",
                          "new_password", "pin", "otp", "passphrase"})
        rows.push_back({std::string(w) + " ", ids});
    rows.push_back({"set_network 1 ", network_vars});
    rows.push_back({"get_n 0 ", network_vars}); // a command word as dispatch reads it
    rows.push_back({"set ", set_vars});
    rows.push_back({"interface ", {"wlan0", "wlan1"}});
    rows.push_back({"bssid 0 ", bssids});
    for (const char *w : {"preauthenticate", "stakey-request", "stkstart"})
        rows.push_back({std::string(w) + " ", bssids});
    for (const char *typed : {"status ", "level ", "interface_add ", "set_network 0 ssid ",
                              "select_network 0 ", "bssid 0 02 ", "scan_results ", "0-", "wl"})
        rows.push_back({typed, {}});

    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(offered(*screen, row.typed, !row.want.empty()), row.want) << screen->dump();
        for (const auto &l : screen->lines())
            EXPECT_EQ(l.find("notes"), std::string::npos) << screen->dump();
    }

    // One candidate is put in place, with a blank after it.
    screen->keys({"C-u", "C-l"});
    screen->type("get_network 1 ke");
    screen->keys({"Tab"});
    EXPECT_TRUE(screen->wait_last_line("> get_network 1 key_mgmt")) << screen->dump();
    screen->keys({"C-u"});
    screen->type("quit");
    screen->keys({"Enter"});
    EXPECT_EQ(screen->wait_exit(), 0) << screen->dump();
}

TEST_F(OrvctlScreen, CompletionFromASilentDaemonOffersNothingAndEventsAreKept)
{
    OrvdSim sim(dir / "orvd");
    run_orvctl({"-p", sockdir, "-i", "wlan0", "add_network"});
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));

    // An event that comes with the reply to the completion's request is
    // shown by the keep-alive, not lost.
    ASSERT_EQ(sim.steer("event-before-reply CTRL-EVENT-KEPT during completion"),
              "ok event-before-reply");
    screen->type("select_network ");
    screen->keys({"Tab"});
    EXPECT_TRUE(screen->wait_line("<2>CTRL-EVENT-KEPT during completion")) << screen->dump();
    EXPECT_TRUE(screen->wait_last_line("> select_network 0")) << screen->dump();

    screen->keys({"C-u", "C-l"});
    ASSERT_TRUE(screen->wait_last_line(">"));
    // A silent daemon: the request runs out of time, and nothing is offered
    // or said; the key typed after Tab lands on the line as it was.
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    screen->type("remove_network ");
    screen->keys({"Tab"});
    ASSERT_TRUE(sim.received("wlan0", "LIST_NETWORKS", 30, 2));
    ASSERT_EQ(sim.steer("resume"), "ok resume");
    screen->type("0");
    ASSERT_TRUE(screen->wait_last_line("> remove_network 0")) << screen->dump();
    for (const auto &l : screen->lines())
        EXPECT_EQ(l.find("LIST_NETWORKS"), std::string::npos) << screen->dump();
}

// A network named with terminal controls (window title, bell, clear screen),
// in the daemon's list and status, a forged reply that carries them raw and
// an event with them: each shows as text, and nothing is cleared.
TEST_F(OrvctlScreen, ControlsFromTheDaemonShowAsTextAndNeverAct)
{
    OrvdSim sim(dir / "orvd");
    run_orvctl({"-p", sockdir, "-i", "wlan0", "add_network"});
    run_orvctl(
        {"-p", sockdir, "-i", "wlan0", "set_network", "0", "ssid", "1b5d303b7469746c65071b5b324a"});
    run_orvctl({"-p", sockdir, "-i", "wlan0", "select_network", "0"});
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    const std::string shown = "\\x1b]0;title\\x07\\x1b[2J";
    struct Case {
        std::string typed; // a command, or "" for none
        std::string steer; // sent first, if any
        std::string line;  // a line that must then stand on the screen
    } cases[] = {
        {"list_networks", "", "0       " + shown + " any     [CURRENT]"},
        {"status", "", "ssid=" + shown},
        {"status", "next-reply ssid=forged\\x1b]0;title\\x07\\x1b[2J\\n", "ssid=forged" + shown},
        {"", "event CTRL-EVENT-NOTE \\x1b]0;title\\x07\\x1b[2J", "<2>CTRL-EVENT-NOTE " + shown},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed + " " + k.steer);
        if (!k.steer.empty()) {
            ASSERT_EQ(sim.steer(k.steer).rfind("ok ", 0), 0u);
        }
        if (!k.typed.empty()) {
            screen->type(k.typed);
            screen->keys({"Enter"});
        }
        EXPECT_TRUE(screen->wait_line(k.line)) << screen->dump();
    }
    // No clear screen acted: the banner is still there.
    EXPECT_TRUE(screen->wait_line("Interactive mode", 1)) << screen->dump();
}

// The first command the daemon logged after its last steering line `ack`.
std::string first_command_after(const OrvdSim &sim, const std::string &ack)
{
    const auto &lines = sim.lines();
    size_t at = lines.size();
    while (at > 0 && lines[at - 1] != ack)
        --at;
    for (; at < lines.size(); ++at)
        if (lines[at].rfind("recv wlan0 ", 0) == 0)
            return lines[at];
    return "";
}

// Network ids and BSSIDs from the daemon that hold a C1 control, CSI as
// U+009B in UTF-8 or as a raw 0x9b byte: no byte of them reaches the
// terminal, in the list of matches nor as the one match put in the line,
// and the clean ones are offered. Readline lists at the first Tab here.
TEST_F(OrvctlScreen, CandidatesHoldingAControlAreNeitherListedNorInserted)
{
    OrvdSim sim(dir / "orvd");
    write_file(dir / "inputrc", "set show-all-if-ambiguous on\n");
    TmuxScreen screen(dir.path, {kit_bin("orvctl"), "-p", sockdir, "-i", "wlan0"},
                      {"HOME=" + home.string(), "INPUTRC=" + (dir / "inputrc").string()});
    ASSERT_TRUE(screen.wait_last_line(">")) << screen.dump();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    const auto output = dir / "terminal-output";
    screen.record_output(output);
    const std::string networks = "network id / ssid / bssid / flags\\n";
    const std::string access_points = "bssid / frequency / signal level / flags / ssid\\n";
    struct Case {
        std::string typed;
        std::string request;
        std::string reply;
        Words listed; // words of the list below the line; none if empty
        std::string line; // the line being edited then
    } cases[] = {
        {"select_network ", "LIST_NETWORKS",
         networks + "2\\xc2\\x9b\\tx\\tany\\t\\n3\\x9b\\tx\\tany\\t\\n4\\tx\\tany\\t\\n5\\tx\\tany\\t\\n",
         {"4", "5"}, "> select_network"},
        {"remove_network ", "LIST_NETWORKS", networks + "7\\xc2\\x9b\\tx\\tany\\t\\n", {},
         "> remove_network"},
        {"preauthenticate ", "SCAN_RESULTS",
         access_points + "02:00:00:00:00:9\\x9b\\t2412\\t-40\\t\\tx\\n", {}, "> preauthenticate"},
        {"preauthenticate ", "SCAN_RESULTS",
         access_points + "02:00:00:00:00:9\\xc2\\x9b\\t2412\\t-40\\t\\tx\\n02:00:00:00:00:0a\\t2412\\t-40\\t\\tx\\n",
         {}, "> preauthenticate 02:00:00:00:00:0a"},
    };
    std::map<std::string, int> asked;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed + k.reply);
        // The keep-alive's PING may come first and take the forged reply;
        // then the case is run again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            screen.keys({"C-u", "C-l"});
            ASSERT_TRUE(screen.wait_last_line(">")) << screen.dump();
            ASSERT_EQ(sim.steer("next-reply " + k.reply), "ok next-reply");
            screen.type(k.typed);
            screen.keys({"Tab"});
            ASSERT_TRUE(sim.received("wlan0", k.request, 30, ++asked[k.request]));
            if (first_command_after(sim, "ok next-reply") == "recv wlan0 " + k.request)
                break;
        }
        EXPECT_TRUE(screen.wait_last_line(k.line)) << screen.dump();
        if (!k.listed.empty()) {
            auto list_shown = [&] {
                for (const auto &l : screen.lines()) {
                    std::istringstream in(l);
                    Words words;
                    for (std::string w; in >> w;)
                        words.insert(w);
                    if (words == k.listed)
                        return true;
                }
                return false;
            };
            for (int i = 0; i < 1000 && !list_shown(); ++i)
                usleep(30000);
            EXPECT_TRUE(list_shown()) << screen.dump();
        }
    }
    screen.keys({"C-u"});
    screen.type("quit");
    screen.keys({"Enter"});
    EXPECT_EQ(screen.wait_exit(), 0) << screen.dump();
    const std::string shown = read_file(output);
    EXPECT_EQ(shown.find('\x9b'), std::string::npos) << shown;
}

// Ctrl-C at the prompt ends the shell and saves the session's history as
// quit does, the line being typed left out.
TEST_F(OrvctlScreen, CtrlCSavesTheHistoryAsQuitDoes)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell();
    for (const char *line : {"status", "list_networks"}) {
        screen->type(line);
        screen->keys({"Enter"});
        ASSERT_TRUE(sim.received("wlan0", line == std::string("status") ? "STATUS" : "LIST_NETWORKS"));
        ASSERT_TRUE(screen->wait_last_line(">")) << screen->dump();
    }
    screen->type("scan");
    screen->keys({"C-c"});
    EXPECT_EQ(screen->wait_exit(), 0) << screen->dump();
    EXPECT_EQ(read_file(home / ".orvctl_history"), "status\nlist_networks\n");
}

// Tab against a silent daemon: the completion's request is the only wait.
// The keep-alive due right after it knows the silence already, so the key
// typed meanwhile lands without a PING (and its time-out) before it.
TEST_F(OrvctlScreen, TabAgainstASilentDaemonIsTheOnlyWaitForTheKeyboard)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "PING"));
    // The log up to now: everything before the acknowledgement of a steering line.
    auto pings = [&] {
        EXPECT_EQ(sim.steer("help").rfind("ok help", 0), 0u);
        return std::count(sim.lines().begin(), sim.lines().end(), "recv wlan0 PING");
    };
    screen->type("remove_network ");
    ASSERT_TRUE(screen->wait_last_line("> remove_network")) << screen->dump();
    // Just after a keep-alive, so that the next is a second away.
    ASSERT_TRUE(sim.received("wlan0", "PING", 30, static_cast<int>(pings()) + 1));
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    auto pings_before = pings();
    auto start = std::chrono::steady_clock::now();
    screen->keys({"Tab"});
    ASSERT_TRUE(sim.received("wlan0", "LIST_NETWORKS"));
    screen->type("7");
    ASSERT_TRUE(screen->wait_last_line("> remove_network 7")) << screen->dump();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(pings(), pings_before) << screen->dump();
    // Two seconds of the request; a generous margin, far below a second wait.
    EXPECT_LT(waited, 5.0);
    ASSERT_EQ(sim.steer("resume"), "ok resume");
}

TEST_F(OrvctlScreen, CtrlDWhileTheKeepAliveWaitsForASilentDaemonEndsTheShell)
{
    OrvdSim sim(dir / "orvd");
    auto screen = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "PING"));
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    ASSERT_TRUE(sim.received("wlan0", "PING", 30, 2)); // this one is not answered
    screen->keys({"C-d"});
    EXPECT_EQ(screen->wait_exit(), 0) << screen->dump();
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
}

// Polls until done() holds; false after timeout_s.
template <typename Pred> bool eventually(Pred done, double timeout_s = 30)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(10000);
    }
    return true;
}

// A terminal narrowed from 80 to 30 columns while the shell waits (at the
// prompt, for the keep-alive's reply, for the reply that completion asked
// for), then a line longer than two rows edited at its start: the screen
// shows the line that Enter sends.
TEST_F(OrvctlScreen, AfterAResizeTheScreenShowsTheLineThatRuns)
{
    for (const char *waiting : {"at the prompt", "for the keep-alive", "for completion"}) {
        SCOPED_TRACE(waiting);
        const std::string when = waiting;
        ScratchDir run_dir{"orvctl-resize"};
        OrvdSim sim(run_dir / "orvd");
        TmuxScreen screen(run_dir.path,
                          {kit_bin("orvctl"), "-p", (run_dir / "orvd").string(), "-i", "wlan0"},
                          {"HOME=" + home.string()}, 80, 30);
        ASSERT_TRUE(screen.wait_last_line(">")) << screen.dump();
        ASSERT_TRUE(sim.received("wlan0", "PING"));
        if (when != "at the prompt") {
            // Just after a keep-alive, the next reply is held back: the next
            // keep-alive's, or the completion's asked at once.
            int pings = static_cast<int>(
                std::count(sim.lines().begin(), sim.lines().end(), "recv wlan0 PING"));
            ASSERT_TRUE(sim.received("wlan0", "PING", 30, pings + 1));
            ASSERT_EQ(sim.steer("delay 1500"), "ok delay");
            if (when == "for the keep-alive") {
                ASSERT_TRUE(sim.received("wlan0", "PING", 30, pings + 2));
            } else {
                screen.type("remove_network ");
                screen.keys({"Tab"});
                ASSERT_TRUE(sim.received("wlan0", "LIST_NETWORKS"));
            }
        }
        screen.resize(30, 30);
        screen.keys({"C-u"});
        const std::string value(50, 'a');
        screen.type("t_network 0 ssid " + value);
        screen.keys({"C-a"});
        screen.type("se");
        const std::string line = "set_network 0 ssid " + value;
        EXPECT_TRUE(eventually([&] {
            auto lines = screen.joined_lines();
            return !lines.empty() && lines.back() == "> " + line;
        })) << screen.dump();
        // The cursor stands after "se" on the line's first row.
        EXPECT_EQ(screen.cursor_x(), 4) << screen.dump();
        screen.keys({"Enter"});
        EXPECT_TRUE(sim.received("wlan0", "SET_NETWORK 0 ssid " + value)) << screen.dump();
    }
}

// The process ids of pid's children.
std::vector<int> children_of(int pid)
{
    std::istringstream in(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<int> ids;
    for (int id; in >> id;)
        ids.push_back(id);
    return ids;
}

// The shell stopped at its prompt with half a line typed, under an
// interactive bash, then brought back with `fg`: the prompt and the text come
// once, editing keys work, and Enter sends the line. By Ctrl-Z, and by each
// stop signal sent from outside (SIGSTOP cannot be caught: the terminal is
// taken back only on the continue).
TEST_F(OrvctlScreen, StoppedAtThePromptAndBroughtBackTheLineIsEditedAndSent)
{
    struct Row {
        const char *name;
        int sig; // 0: Ctrl-Z typed
    };
    for (const Row &row : {Row{"Ctrl-Z", 0}, Row{"SIGTSTP", SIGTSTP}, Row{"SIGTTIN", SIGTTIN},
                           Row{"SIGTTOU", SIGTTOU}, Row{"SIGSTOP", SIGSTOP}}) {
        SCOPED_TRACE(row.name);
        ScratchDir run_dir{"orvctl-stop"};
        OrvdSim sim(run_dir / "orvd");
        TmuxScreen screen(run_dir.path, {"bash", "--norc", "--noprofile", "-i"},
                          {"HOME=" + home.string(), "PS1=$ "}, 80, 30);
        ASSERT_TRUE(screen.wait_last_line("$")) << screen.dump();
        std::string command;
        for (const std::string &word :
             program_argv({kit_bin("orvctl"), "-p", (run_dir / "orvd").string(), "-i", "wlan0"}))
            command += (command.empty() ? "" : " ") + word;
        screen.type(command);
        screen.keys({"Enter"});
        ASSERT_TRUE(screen.wait_last_line(">")) << screen.dump();
        ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
        std::vector<int> ids = children_of(screen.pid());
        ASSERT_EQ(ids.size(), 1u);

        screen.type("stus");
        ASSERT_TRUE(screen.wait_last_line("> stus")) << screen.dump();
        if (row.sig == 0)
            screen.keys({"C-z"});
        else
            kill(ids[0], row.sig);
        ASSERT_TRUE(screen.wait_last_line("$")) << screen.dump();
        auto stopped = screen.joined_lines();
        ASSERT_GE(stopped.size(), 2u);
        EXPECT_EQ(stopped[stopped.size() - 2].rfind("[1]+  Stopped", 0), 0u) << screen.dump();

        screen.type("fg");
        screen.keys({"Enter"});
        ASSERT_TRUE(screen.wait_last_line("> stus")) << screen.dump();
        screen.keys({"Left", "Left"});
        screen.type("at");
        ASSERT_TRUE(screen.wait_last_line("> status")) << screen.dump();
        EXPECT_EQ(screen.cursor_x(), 6);
        // Below the job's line that `fg` printed, the prompt comes once.
        auto lines = screen.joined_lines();
        auto fg = std::find(lines.rbegin(), lines.rend(), "$ fg");
        ASSERT_NE(fg, lines.rend()) << screen.dump();
        EXPECT_EQ(fg - lines.rbegin(), 2) << screen.dump();

        screen.keys({"Enter"});
        EXPECT_TRUE(sim.received("wlan0", "STATUS")) << screen.dump();
        EXPECT_TRUE(screen.wait_line("link_state=INACTIVE")) << screen.dump();
        screen.type("quit");
        screen.keys({"Enter"});
        EXPECT_TRUE(screen.wait_last_line("$")) << screen.dump();
        EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    }
}

} // namespace
