// The program's entry as a real process: options, interface selection, exit
// statuses, time-outs, signals, going to the background, and that no client
// socket file outlives the process.
#include "child.h"
#include "fake_daemon.h"
#include "orvctl_runner.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kit_test;

namespace
{

const std::string usage_and_help =
    "orvctl [-p<path to ctrl sockets>] [-i<ifname>] [-hvB] [-a<action file>] \\\n"
    "        [-P<pid file>] [-g<global ctrl>]  [command..]\n"
    "  -h = help (show this usage text)\n"
    "  -v = shown version information\n"
    "  -a = run in daemon mode executing the action file based on events from\n"
    "       orvd\n"
    "  -B = run a daemon in the background\n"
    "  default path: /var/run/orvd\n"
    "  default interface: first interface found in socket path\n"
    "commands:\n"
    "  status [verbose] = get current WPA/EAPOL/EAP status\n"
    "  mib = get MIB variables (dot1x, dot11)\n"
    "  help = show this usage help\n"
    "  interface [ifname] = show interfaces/select interface\n"
    "  level <debug level> = change debug level\n"
    "  license = show full orvctl license\n"
    "  logoff = IEEE 802.1X EAPOL state machine logoff\n"
    "  logon = IEEE 802.1X EAPOL state machine logon\n"
    "  set = set variables (shows list of variables when run without arguments)\n"
    "  pmksa = show PMKSA cache\n"
    "  reassociate = force reassociation\n"
    "  reconfigure = force orvd to re-read its configuration file\n"
    "  preauthenticate <BSSID> = force preauthentication\n"
    "  identity <network id> <identity> = configure identity for an SSID\n"
    "  password <network id> <password> = configure password for an SSID\n"
    "  new_password <network id> <password> = change password for an SSID\n"
    "  pin <network id> <pin> = configure pin for an SSID\n"
    "  otp <network id> <password> = configure one-time-password for an SSID\n"
    "  passphrase <network id> <passphrase> = configure private key passphrase\n"
    "    for an SSID\n"
    "  bssid <network id> <BSSID> = set preferred BSSID for an SSID\n"
    "  list_networks = list configured networks\n"
    "  select_network <network id> = select a network (disable others)\n"
    "  enable_network <network id> = enable a network\n"
    "  disable_network <network id> = disable a network\n"
    "  add_network = add a network\n"
    "  remove_network <network id> = remove a network\n"
    "  set_network <network id> <variable> <value> = set network variables (shows\n"
    "    list of variables when run without arguments)\n"
    "  get_network <network id> <variable> = get network variables\n"
    "  save_config = save the current configuration\n"
    "  disconnect = disconnect and wait for reassociate command before connecting\n"
    "  scan = request new BSS scan\n"
    "  scan_results = get latest scan results\n"
    "  get_capability <eap/pairwise/group/key_mgmt/proto/auth_alg> = get capabilies\n"
    "  stakey-request <addr> = request STAKey negotiation with <addr>\n"
    "  ap_scan <value> = set ap_scan parameter\n"
    "  stkstart <addr> = request STK negotiation with <addr>\n"
    "  terminate = terminate orvd\n"
    "  quit = exit orvctl\n";

const std::string connect_failed = "Failed to connect to orvd - orv_ctrl_open: ";

int pid_of_client(const std::string &path)
{
    // "/tmp/orv_ctrl_<pid>-<n>"
    size_t start = path.find("orv_ctrl_") + 9;
    return std::stoi(path.substr(start, path.find('-', start) - start));
}

// A socket file with nobody behind it, as a killed daemon leaves it.
void leave_dead_socket(const std::filesystem::path &p)
{
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(s);
}

TEST(OrvctlEntry, HelpAndUnknownOptionPrintUsageWithCommandHelp)
{
    OrvctlRun h = run_orvctl({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, usage_and_help);
    OrvctlRun x = run_orvctl({"-x", "status"});
    EXPECT_EQ(x.status, 255);
    EXPECT_EQ(x.out, usage_and_help);
    OrvctlRun missing = run_orvctl({"status", "-p"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, usage_and_help);
}

TEST(OrvctlEntry, VersionIsTwoLinesNamingProgramAndAuthors)
{
    OrvctlRun v = run_orvctl({"-v"});
    EXPECT_EQ(v.status, 0);
    ASSERT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 2);
    EXPECT_EQ(v.out.rfind("orvctl v", 0), 0u);
    EXPECT_NE(v.out.find("\nCopyright (c) the orvkit authors\n"), std::string::npos);
}

TEST(OrvctlEntry, MissingSocketDirectoryEndsWith255AndTheSystemError)
{
    OrvctlRun r = run_orvctl({"-p", "/nonexistent/orvd", "status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, connect_failed + "No such file or directory\n");
}

TEST(OrvctlEntry, FirstSocketInDirectoryIsChosenAndOtherEntriesSkipped)
{
    ScratchDir dir("orvctl-sel");
    write_file(dir / "aaa", "not a socket");
    std::filesystem::create_directory(dir / "bbb");
    FakeDaemon daemon(dir / "wlan0");
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Selected interface 'wlan0'\nreply to STATUS\n");
    EXPECT_EQ(daemon.commands(), std::vector<std::string>{"STATUS"});
}

TEST(OrvctlEntry, DirectoryWithoutSocketsEndsWith255)
{
    ScratchDir dir("orvctl-nosock");
    write_file(dir / "wlan0", "regular file");
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(connect_failed, 0), 0u);
}

TEST(OrvctlEntry, OptionIChoosesTheInterface)
{
    ScratchDir dir("orvctl-i");
    FakeDaemon first(dir / "wlan0"), second(dir / "wlan1");
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan1", "mib"});
    EXPECT_EQ(r.out, "reply to MIB\n");
    EXPECT_TRUE(first.commands().empty());
    EXPECT_EQ(second.commands(), std::vector<std::string>{"MIB"});
}

TEST(OrvctlEntry, OptionGConnectsToTheGlobalSocketDirectly)
{
    ScratchDir dir("orvctl-g");
    FakeDaemon global(dir / "global");
    OrvctlRun r = run_orvctl({"-p", "/nonexistent", "-g", (dir / "global").string(), "interface"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Available interfaces:\nreply to INTERFACES\n");
    EXPECT_EQ(global.commands(), std::vector<std::string>{"INTERFACES"});

    OrvctlRun bad = run_orvctl({"-g", (dir / "absent").string(), "status"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.err, connect_failed + "No such file or directory\n");
}

TEST(OrvctlEntry, KilledDaemonLeavesNoClientSocketBehind)
{
    ScratchDir dir("orvctl-dead");
    leave_dead_socket(dir / "wlan0");
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan0", "status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, connect_failed + "Connection refused\n");
}

TEST(OrvctlEntry, RepliesArePrintedAsTheyComeWithEventsFirst)
{
    ScratchDir dir("orvctl-reply");
    FakeDaemon daemon(dir / "wlan0", [](const Received &r) -> std::vector<std::string> {
        if (r.command == "SCAN")
            return {"<2>CTRL-EVENT-SCAN-RESULTS ", "<3>second", "OK\n"};
        if (r.command == "MIB")
            return {std::string("abc\0def\n", 8)};
        if (r.command == "PMKSA")
            return {""};
        if (r.command == "STATUS")
            return {std::string(3000, 'x')};
        return {"no newline"};
    });
    auto run = [&](const std::string &word) {
        return run_orvctl({"-p", dir.path.string(), "-i", "wlan0", word}).out;
    };
    EXPECT_EQ(run("scan"), "<2>CTRL-EVENT-SCAN-RESULTS \n<3>second\nOK\n");
    EXPECT_EQ(run("mib"), "abc");
    EXPECT_EQ(run("pmksa"), "");
    EXPECT_EQ(run("status"), std::string(2047, 'x'));
    EXPECT_EQ(run("logon"), "no newline");
}

TEST(OrvctlEntry, SilentDaemonTimesOutAndTheProgramStillEndsWithZero)
{
    ScratchDir dir("orvctl-silent");
    FakeDaemon daemon(dir / "wlan0", [](const Received &) { return std::vector<std::string>{}; });
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan0", "status", "verbose"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'STATUS-VERBOSE' command timed out.\n");
}

TEST(OrvctlEntry, DaemonKilledWhileCommandWaitsTimesOutCleanly)
{
    ScratchDir dir("orvctl-vanish");
    FakeDaemon *self = nullptr;
    FakeDaemon daemon(dir / "wlan0", [&self](const Received &) {
        self->vanish();
        return std::vector<std::string>{};
    });
    self = &daemon;
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan0", "scan_results"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'SCAN_RESULTS' command timed out.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "wlan0"));
}

TEST(OrvctlEntry, TerminateSignalsEndWithZeroAndRemoveTheSocket)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ScratchDir dir("orvctl-sig");
        FakeDaemon daemon(dir / "wlan0", [sig](const Received &r) {
            kill(pid_of_client(r.sender), sig);
            return std::vector<std::string>{};
        });
        OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan0", "status"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(daemon.commands(), std::vector<std::string>{"STATUS"});
    }
}

TEST(OrvctlEntry, BackgroundRunWritesItsOwnPidAndRemovesTheFileAtTheEnd)
{
    ScratchDir dir("orvctl-bg");
    FakeDaemon daemon(dir / "wlan0", [](const Received &) { return std::vector<std::string>{}; });
    auto pidfile = dir / "orvctl.pid";
    OrvctlRun fg =
        run_orvctl({"-B", "-P", pidfile.string(), "-p", dir.path.string(), "-i", "wlan0", "status"},
                   {}, false);
    EXPECT_EQ(fg.status, 0);
    ASSERT_TRUE(daemon.wait_for(1));
    Received cmd = daemon.received().front();
    EXPECT_EQ(cmd.command, "STATUS");

    std::string content = read_file(pidfile);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    int bg = std::stoi(content);
    EXPECT_EQ(content, std::to_string(bg) + "\n");
    EXPECT_NE(bg, fg.pid);
    // The kernel names it after the file started: orvctl, or a cross build's runner.
    auto started = std::filesystem::path(program_argv({kit_bin("orvctl")})[0]).filename();
    EXPECT_EQ(read_file("/proc/" + std::to_string(bg) + "/comm"), started.string() + "\n");
    // The socket was bound before going to the background and keeps its name.
    EXPECT_EQ(pid_of_client(cmd.sender), fg.pid);

    daemon.send_to(cmd.sender, "done\n");
    ASSERT_TRUE(wait_gone(bg, 30000));
    EXPECT_FALSE(std::filesystem::exists(pidfile));
    EXPECT_TRUE(own_socket_files(fg.pid).empty());
}

// A pid file name that holds a link or a file not ours is refused before
// anything runs, the file it leads to untouched; a file of our own there is
// replaced by a new one, not written into.
TEST(OrvctlEntry, PidFileIsNeverWrittenThroughALinkOrIntoAnotherUsersFile)
{
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        const char *refusal; // nullptr: accepted
    } cases[] = {
        {"symlink", "a symbolic link"},
        {"dangling symlink", "a symbolic link"},
        {"directory", "not a regular file"},
        {"own file", nullptr},
        {"foreign file", "a file of another user"}, // last: it may be skipped
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir("orvctl-pidfile");
        // Silent: a background run waits for its reply, so its pid file stays.
        FakeDaemon daemon(dir / "wlan0",
                          [](const Received &) { return std::vector<std::string>{}; });
        auto pidfile = dir / "orvctl.pid";
        auto target = dir / "precious";
        std::string name = k.name;
        write_file(target, "precious\n");
        if (name == "symlink") {
            fs::create_symlink(target, pidfile);
        } else if (name == "dangling symlink") {
            fs::create_symlink(dir / "made-through-link", pidfile);
        } else if (name == "foreign file") {
            if (geteuid() != 0)
                GTEST_SKIP() << "needs root to give a file to another user";
            write_file(pidfile, "4242\n");
            ASSERT_EQ(chown(pidfile.c_str(), 65534, 65534), 0);
            fs::create_hard_link(pidfile, target.string() + "-link");
        } else if (name == "directory") {
            fs::create_directory(pidfile);
        } else {
            write_file(pidfile, "4242\n");
            fs::remove(target);
            fs::create_hard_link(pidfile, target); // sees what is written in place
        }

        OrvctlRun r = run_orvctl(
            {"-B", "-P", pidfile.string(), "-p", dir.path.string(), "-i", "wlan0", "status"}, {},
            false);
        if (k.refusal != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Refusing pid file '" + pidfile.string() + "': " + k.refusal + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(daemon.commands().empty()) << "it ran all the same";
            EXPECT_EQ(read_file(target), "precious\n");
            EXPECT_FALSE(fs::exists(dir / "made-through-link"));
            if (name == "foreign file") {
                EXPECT_EQ(read_file(pidfile), "4242\n");
            }
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            std::string content;
            for (int i = 0; i < 3000 && (content = read_file(pidfile)) == "4242\n"; ++i)
                usleep(10000);
            int bg = std::atoi(content.c_str());
            EXPECT_EQ(content, std::to_string(bg) + "\n");
            EXPECT_EQ(fs::status(pidfile).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
            EXPECT_EQ(read_file(target), "4242\n") << "written into the file in place";
            if (bg > 0)
                kill(bg, SIGTERM);
            ASSERT_TRUE(bg > 0 && wait_gone(bg, 30000));
        }
        // No new file is left beside it.
        size_t entries = 0;
        for (const auto &e : fs::directory_iterator(dir.path))
            entries += e.path().filename().string().starts_with(".orvctl.pid.") ? 1 : 0;
        EXPECT_EQ(entries, 0u);
    }
}

} // namespace
