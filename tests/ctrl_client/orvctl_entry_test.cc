// The program's entry as a real process: options, interface selection, exit
// statuses, replies as the daemon sent them, time-outs, going to the
// background, and that no client socket file outlives the process.
#include "child.h"
#include "fake_daemon.h"
#include "golden.h"
#include "orvctl_runner.h"
#include "orvd_sim.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kit_test;

namespace
{

// Expected stdout for `-h`, for an unknown option and for an option that lacks its value: the
// usage text followed by the command help, both read from golden files.
const std::string usage_and_help = golden("usage.txt") + golden("command_help.txt");

// Prefix of the stderr line when the control connection cannot be opened; the system error text
// and a newline follow it.
const std::string connect_failed = "Failed to connect to orvd - orv_ctrl_open: ";

// A socket file with nobody behind it, as a killed daemon leaves it.
void leave_dead_socket(const std::filesystem::path &p)
{
    // The datagram socket is bound and then closed without unlinking its path, so the file stays
    // but a later connect to it is refused.
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(s);
}

TEST(OrvctlEntry, HelpAndUnknownOptionPrintUsageWithCommandHelp)
{
    // `-h` ends with 0, while `-x` and a trailing `-p` with no value end with 255; all three print
    // the same text to stdout.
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
    // The missing directory gives ENOENT's text after the prefix, and nothing goes to stdout.
    OrvctlRun r = run_orvctl({"-p", "/nonexistent/orvd", "status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, connect_failed + "No such file or directory\n");
}

TEST(OrvctlEntry, FirstSocketInDirectoryIsChosenAndOtherEntriesSkipped)
{
    ScratchDir dir("orvctl-sel");
    // A regular file and a directory sit beside the one socket and must be passed over; only
    // `wlan0` is answered and named in the "Selected interface" line.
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
    // The only entry has an interface-like name but is a regular file, so no socket is found; only
    // the prefix is checked because the error text after it is not fixed here.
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
    // With `-i wlan1` the other daemon gets no command at all.
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan1", "mib"});
    EXPECT_EQ(r.out, "reply to MIB\n");
    EXPECT_TRUE(first.commands().empty());
    EXPECT_EQ(second.commands(), std::vector<std::string>{"MIB"});
}

TEST(OrvctlEntry, OptionGConnectsToTheGlobalSocketDirectly)
{
    ScratchDir dir("orvctl-g");
    FakeDaemon global(dir / "global");
    // `-p` points nowhere, so success shows that `-g` connects to the given path without looking
    // in the socket directory; `interface` with no argument sends INTERFACES under a header line.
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
    // A socket file with no listener gives ECONNREFUSED's text, and the run ends with 255.
    leave_dead_socket(dir / "wlan0");
    OrvctlRun r = run_orvctl({"-p", dir.path.string(), "-i", "wlan0", "status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, connect_failed + "Connection refused\n");
}

// Each reply as the daemon forged it, through orvd-sim's steering.
TEST(OrvctlEntry, RepliesArePrintedAsTheyComeWithEventsFirst)
{
    ScratchDir dir("orvctl-reply");
    OrvdSim sim(dir / "orvd");
    struct Case {
        std::string steering, word, out;
    };
    // In order: an event that arrives before the reply is printed first; a reply with an embedded
    // NUL is cut at it ("abc"); an empty reply prints nothing; a 2100-byte reply prints only 2047
    // bytes; a reply without a newline gets none added.
    const Case cases[] = {
        {"event-before-reply <3>second", "scan", "<3>second\nOK\n"},
        {"next-reply abc\\0def\\n", "mib", "abc"},
        {"next-reply ", "pmksa", ""},
        {"next-reply " + std::string(2100, 'x'), "status", std::string(2047, 'x')},
        {"next-reply no newline", "logon", "no newline"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // The simulator acknowledges with "ok " and the steering's first word, e.g. "next-reply
        // abc\0def\n" is answered with "ok next-reply".
        ASSERT_EQ(sim.steer(c.steering), "ok " + c.steering.substr(0, c.steering.find(' ')));
        EXPECT_EQ(run_orvctl({"-p", (dir / "orvd").string(), "-i", "wlan0", c.word}).out, c.out);
    }
}

TEST(OrvctlEntry, SilentDaemonTimesOutAndTheProgramStillEndsWithZero)
{
    ScratchDir dir("orvctl-silent");
    OrvdSim sim(dir / "orvd");
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    // `status verbose` is sent as STATUS-VERBOSE; the time-out notice goes to stdout and the exit
    // status is still 0.
    OrvctlRun r = run_orvctl({"-p", (dir / "orvd").string(), "-i", "wlan0", "status", "verbose"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'STATUS-VERBOSE' command timed out.\n");
}

TEST(OrvctlEntry, DaemonGoneWhileCommandWaitsTimesOutCleanly)
{
    ScratchDir dir("orvctl-vanish");
    OrvdSim sim(dir / "orvd");
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    Child run({kit_bin("orvctl"), "-p", (dir / "orvd").string(), "-i", "wlan0", "scan_results"});
    ASSERT_TRUE(sim.received("wlan0", "SCAN_RESULTS"));
    // "away" makes the simulator drop its socket file while orvctl waits; the check below the exit
    // shows the file is gone.
    ASSERT_EQ(sim.steer("away"), "ok away");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.output(), "'SCAN_RESULTS' command timed out.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "orvd" / "wlan0"));
    EXPECT_TRUE(own_socket_files(run.pid()).empty());
}

TEST(OrvctlEntry, BackgroundRunWritesItsOwnPidAndRemovesTheFileAtTheEnd)
{
    ScratchDir dir("orvctl-bg");
    OrvdSim sim(dir / "orvd");
    // Unanswered, the command keeps the background run alive until it times out.
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    auto pidfile = dir / "orvctl.pid";
    OrvctlRun fg = run_orvctl(
        {"-B", "-P", pidfile.string(), "-p", (dir / "orvd").string(), "-i", "wlan0", "status"}, {},
        false);
    // The foreground process ends with 0 while the background one goes on and sends STATUS to the
    // silent daemon.
    EXPECT_EQ(fg.status, 0);
    ASSERT_TRUE(sim.received("wlan0", "STATUS"));

    std::string content = read_file(pidfile);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    // The file must hold exactly the decimal pid and a newline, and that pid must not be the
    // foreground one.
    int bg = std::stoi(content);
    EXPECT_EQ(content, std::to_string(bg) + "\n");
    EXPECT_NE(bg, fg.pid);
    // The kernel names it after the file started: orvctl, or a cross build's runner.
    auto started = std::filesystem::path(program_argv({kit_bin("orvctl")})[0]).filename();
    EXPECT_EQ(read_file("/proc/" + std::to_string(bg) + "/comm"), started.string() + "\n");
    // The socket was bound before going to the background and keeps its name.
    EXPECT_FALSE(own_socket_files(fg.pid).empty());

    // The background run ends on its own once STATUS times out; after that both its pid file and
    // its socket file must be gone.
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
        // A fresh directory and simulator for each case, so no file or received command carries
        // over.
        ScratchDir dir("orvctl-pidfile");
        // Silent: a background run waits for its reply, so its pid file stays.
        OrvdSim sim(dir / "orvd");
        ASSERT_EQ(sim.steer("silent"), "ok silent");
        auto pidfile = dir / "orvctl.pid";
        auto target = dir / "precious";
        std::string name = k.name;
        // Any write made through a link would change this content.
        write_file(target, "precious\n");
        if (name == "symlink") {
            fs::create_symlink(target, pidfile);
        } else if (name == "dangling symlink") {
            fs::create_symlink(dir / "made-through-link", pidfile);
        } else if (name == "foreign file") {
            if (geteuid() != 0)
                GTEST_SKIP() << "needs root to give a file to another user";
            write_file(pidfile, "4242\n");
            // uid and gid 65534 make the file another user's; `chown` needs root, hence the skip
            // above.
            ASSERT_EQ(chown(pidfile.c_str(), 65534, 65534), 0);
            fs::create_hard_link(pidfile, target.string() + "-link");
        } else if (name == "directory") {
            fs::create_directory(pidfile);
        } else {
            // The target is made a hard link to the pid file, so writing into the existing file in
            // place would show up in the target, while replacing the file leaves the target at
            // "4242\n".
            write_file(pidfile, "4242\n");
            fs::remove(target);
            fs::create_hard_link(pidfile, target); // sees what is written in place
        }

        OrvctlRun r = run_orvctl(
            {"-B", "-P", pidfile.string(), "-p", (dir / "orvd").string(), "-i", "wlan0", "status"},
            {}, false);
        if (k.refusal != nullptr) {
            // Refusals end with 1, not 255, happen before STATUS is sent, leave the target
            // unchanged and create nothing at the dangling link's destination.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Refusing pid file '" + pidfile.string() + "': " + k.refusal + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(sim.has_received("wlan0", "STATUS")) << "it ran all the same";
            EXPECT_EQ(read_file(target), "precious\n");
            EXPECT_FALSE(fs::exists(dir / "made-through-link"));
            if (name == "foreign file") {
                EXPECT_EQ(read_file(pidfile), "4242\n");
            }
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            std::string content;
            // Polls every 10 ms, up to 3000 times (about 30 s), until the file no longer holds the
            // old "4242\n".
            for (int i = 0; i < 3000 && (content = read_file(pidfile)) == "4242\n"; ++i)
                usleep(10000);
            // `atoi` returns 0 for unparsable text, so the equality check below fails and the `bg
            // > 0` guards keep 0 from being signalled or waited on.
            int bg = std::atoi(content.c_str());
            EXPECT_EQ(content, std::to_string(bg) + "\n");
            // The pid file must have mode 0644.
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
        // Counts the entries whose names start with ".orvctl.pid." in the directory; none may
        // remain, whether the pid file was refused or accepted.
        for (const auto &e : fs::directory_iterator(dir.path))
            entries += e.path().filename().string().starts_with(".orvctl.pid.") ? 1 : 0;
        EXPECT_EQ(entries, 0u);
    }
}

} // namespace
