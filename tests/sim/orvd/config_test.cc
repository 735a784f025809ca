// The configuration file: read at start, written by SAVE_CONFIG, read again by
// RECONFIGURE, refused whole when malformed.
#include "sim_fixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace orvd_sim_test
{
namespace
{

namespace fs = std::filesystem;

// A commented-out psk line, mixed tab and space indents, and a disabled second network.
const char sample_config[] =
    "# networks of the test\n"
    "ctrl_interface=/var/run/orvd\n"
    "ap_scan=2\n"
    "\n"
    "network={\n"
    "\tssid=\"home\"\n"
    "\t#psk=\"the passphrase\"\n"
    "\tpsk=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
    "\tid_str=\"house\"\n"
    "}\n"
    "network={\n"
    "    ssid=\"office\"\n"
    "    key_mgmt=WPA-EAP\n"
    "    identity=\"bob\"\n"
    "    disabled=1\n"
    "}\n";

TEST_F(OrvdSimTest, ConfigurationFileIsReadAtStart)
{
    std::string conf = (dir / "wlan0.conf").string();
    kit_test::write_file(conf, sample_config);
    start({"-i", "wlan0", "-c", conf});
    auto c = client();
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n"
                                        "0\thome\tany\t\n"
                                        "1\toffice\tany\t[DISABLED]\n");
    EXPECT_EQ(ask(*c, "GET_NETWORK 1 identity"), "\"bob\"\n");
    // The psk is never shown, only "*".
    EXPECT_EQ(ask(*c, "GET_NETWORK 0 psk"), "*\n");
    EXPECT_NE(ask(*c, "STATUS-VERBOSE").find("ap_scan=2\n"), std::string::npos);
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*c, "REASSOCIATE"), "OK\n");
    // REASSOCIATE connects to network 0, and the event carries its id_str.
    EXPECT_EQ(receive(*c).value_or(""),
              "<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:10:00:01 completed "
              "[id=0 id_str=house]");
}

TEST_F(OrvdSimTest, ConfigurationFileBelongsToTheInterfaceBeforeIt)
{
    std::string conf = (dir / "wlan1.conf").string();
    kit_test::write_file(conf, sample_config);
    // -c follows the second -i, so the file belongs to wlan1 only.
    start({"-i", "wlan0", "-i", "wlan1", "-c", conf});
    auto w0 = client("wlan0"), w1 = client("wlan1");
    EXPECT_EQ(ask(*w0, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n");
    // wlan0 has no file, so there is nowhere to save.
    EXPECT_EQ(ask(*w0, "SAVE_CONFIG"), "FAIL\n"); // it has no file
    EXPECT_NE(ask(*w1, "LIST_NETWORKS").find("\thome\t"), std::string::npos);
}

TEST_F(OrvdSimTest, SavedConfigurationIsPrivateAndReadsBackTheSame)
{
    std::string conf = (dir / "saved.conf").string();
    // The file does not exist yet; SAVE_CONFIG creates it.
    start({"-i", "wlan0", "-c", conf});
    auto c = client();
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 0 ssid \"cafe\""), "OK\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 0 psk \"a long passphrase\""), "OK\n");
    ASSERT_EQ(ask(*c, "ENABLE_NETWORK 0"), "OK\n");
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "1\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 1 ssid \"lab\""), "OK\n");
    ASSERT_EQ(ask(*c, "AP_SCAN 0"), "OK\n");
    EXPECT_EQ(ask(*c, "SAVE_CONFIG"), "OK\n");

    // Network 1 was never enabled, so disabled=1 is written, and the psk is saved as its quoted
    // passphrase.
    EXPECT_EQ(kit_test::read_file(conf), "# written by orvd-sim\n"
                                         "ap_scan=0\n"
                                         "\n"
                                         "network={\n"
                                         "\tssid=\"cafe\"\n"
                                         "\tpsk=\"a long passphrase\"\n"
                                         "}\n"
                                         "\n"
                                         "network={\n"
                                         "\tssid=\"lab\"\n"
                                         "\tdisabled=1\n"
                                         "}\n");
    struct stat st {
    };
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    // Mode 0600, since the saved file holds the passphrase.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No .new file is left behind by the save.
    EXPECT_FALSE(fs::exists(conf + ".new"));

    // A new daemon on the same file sees the same networks.
    std::string listed = ask(*c, "LIST_NETWORKS");
    // The first daemon must be gone before a second one starts on the same run directory.
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    OrvdSim second;
    // A separate stderr file keeps the two daemons' output apart.
    second.start({"-p", run_dir(), "-i", "wlan0", "-c", conf}, (dir / "stderr2").string());
    ASSERT_EQ(second.next_line("ready"), "ready");
    auto c2 = client();
    EXPECT_EQ(ask(*c2, "LIST_NETWORKS"), listed);
    EXPECT_EQ(ask(*c2, "GET_NETWORK 0 psk"), "*\n");
}

TEST_F(OrvdSimTest, ReconfigureReadsTheFileAgain)
{
    std::string conf = (dir / "wlan0.conf").string();
    kit_test::write_file(conf, sample_config);
    start({"-i", "wlan0", "-c", conf});
    auto c = client();
    ASSERT_EQ(ask(*c, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*c, "SELECT_NETWORK 0"), "OK\n");
    ASSERT_TRUE(receive(*c).value_or("").starts_with("<2>CTRL-EVENT-CONNECTED - "));

    kit_test::write_file(conf, "network={\n\tssid=\"renamed\"\n}\n");
    EXPECT_EQ(ask(*c, "RECONFIGURE"), "OK\n");
    // Reconfigure drops the current connection with reason 3, then connects to network 0 of the
    // new file.
    EXPECT_EQ(receive(*c).value_or(""),
              "<2>CTRL-EVENT-DISCONNECTED bssid=02:00:5e:10:00:01 reason=3");
    EXPECT_EQ(receive(*c).value_or(""),
              "<2>CTRL-EVENT-CONNECTED - Connection to 02:00:5e:20:00:00 completed [id=0 id_str=]");
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"),
              "network id / ssid / bssid / flags\n0\trenamed\tany\t[CURRENT]\n");

    // A broken file changes nothing.
    kit_test::write_file(conf, "network={\n\tssid=\"half\"\n");
    // An unclosed block fails the reload, and the networks already loaded stay as they were.
    EXPECT_EQ(ask(*c, "RECONFIGURE"), "FAIL\n");
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"),
              "network id / ssid / bssid / flags\n0\trenamed\tany\t[CURRENT]\n");
}

TEST_F(OrvdSimTest, MalformedConfigurationFilesStopTheStart)
{
    struct {
        const char *text, *complaint;
    } cases[] = {
        {"network={\n\tssid=\"x\"\n", "network block not closed"},
        {"}\n", ":1: '}' outside a network block"},
        {"network={\nnetwork={\n}\n}\n", ":2: network block inside a network block"},
        {"network={\n\tcolour=\"blue\"\n}\n", ":2: unknown network variable or bad value"},
        {"network={\n\tpsk=\"short\"\n}\n", ":2: unknown network variable or bad value"},
        {"network={\n\tdisabled=2\n}\n", ":2: bad disabled value"},
        {"ap_scan=7\n", ":1: bad ap_scan value"},
        {"just words\n", ":1: expected name=value"},
        // A block on one line is read whole or refused, never skipped.
        {"network={ssid=\"a\"\n", ":1: bad network block on one line"},
        {"network={ssid=\"a\" colour=blue}\n", ":1: bad network block on one line"},
        {"ap_scan=1\nnetwork={ssid=\"a}\n", ":2: bad network block on one line"},
        {"network={}\nnetwork={\n}network={\n", ":3: unknown network variable or bad value"},
        {"}network={\n", ":1: expected name=value or network={"},
        {"network = {\n", ":1: expected name=value or network={"},
        {"network=x\n", ":1: expected name=value or network={"},
    };
    std::string conf = (dir / "bad.conf").string();
    for (const auto &k : cases) {
        kit_test::write_file(conf, k.text);
        // -q and the same run directory; each bad file must end the process before any socket
        // exists.
        auto r = kit_test::run_process(
            {kit_test::kit_bin("orvd-sim"), "-q", "-p", run_dir(), "-i", "wlan0", "-c", conf});
        // Exit status 1, with the complaint somewhere in stderr, most of them with the line
        // number.
        EXPECT_EQ(r.status, 1) << k.text;
        EXPECT_NE(r.err.find(k.complaint), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(sock("wlan0")));
    }
}

TEST_F(OrvdSimTest, NetworkBlockOnOneLineIsRead)
{
    std::string conf = (dir / "wlan0.conf").string();
    // One-line blocks, an empty block, spaces kept inside quotes and a tab between variables.
    kit_test::write_file(conf, "network={ssid=\"a\"}\n"
                               "network={}\n"
                               "  network={ ssid=\"b c\"  psk=\"pass word 1\"\tdisabled=1 }  \n"
                               "network={\n\tssid=\"d\"\n}\n");
    start({"-i", "wlan0", "-c", conf});
    auto c = client();
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n"
                                        "0\ta\tany\t\n"
                                        "1\t\tany\t\n"
                                        "2\tb c\tany\t[DISABLED]\n"
                                        "3\td\tany\t\n");
    EXPECT_EQ(ask(*c, "GET_NETWORK 2 ssid"), "\"b c\"\n");
    EXPECT_EQ(ask(*c, "GET_NETWORK 2 psk"), "*\n");
}

// A FIFO would block the start (with the stop signals held back), a
// directory would read as an empty file: -c must name a regular file.
TEST_F(OrvdSimTest, ConfigurationThatIsNoRegularFileStopsTheStart)
{
    // A FIFO with no writer would block an open that waited on it.
    const std::string fifo = (dir / "fifo.conf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir / "folder.conf").string();
    fs::create_directory(folder);
    for (const std::string &conf : {fifo, folder, std::string("/dev/null")}) {
        // The timeout guards against a start that blocks on the FIFO.
        auto r = kit_test::run_process(
            {kit_test::kit_bin("orvd-sim"), "-q", "-p", run_dir(), "-i", "wlan0", "-c", conf},
            {.timeout_seconds = 20});
        EXPECT_FALSE(r.timed_out) << conf;
        EXPECT_EQ(r.status, 1) << conf;
        // The exact message names the path as given.
        EXPECT_EQ(r.err, "orvd-sim: " + conf + ": not a regular file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(sock("wlan0")));
    }
}

// Every block orvpsk prints, whatever the SSID, loads as it was printed; the
// list shows printable UTF-8 as it is and every other byte escaped.
TEST_F(OrvdSimTest, LoadsEveryBlockOrvpskPrints)
{
    const struct {
        std::string ssid;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"\xf0\x9f\x98\x80 smile", "\xf0\x9f\x98\x80 smile"},
        {"say \"hi\"", "say \"hi\""},
        {"a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"\x80\xfe", "\\x80\\xfe"},
        {"tab\there", "tab\\x09here"},
        {"", ""},
        {"back\\slash ~", "back\\\\slash ~"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
    };
    std::string text;
    for (const auto &k : cases) {
        // orvpsk prints one network block per SSID; the outputs are joined into one file.
        auto r = kit_test::run_process({kit_test::kit_bin("orvpsk"), k.ssid, "passphrase"});
        ASSERT_EQ(r.status, 0) << k.ssid;
        text += r.out;
    }
    std::string conf = (dir / "wlan0.conf").string();
    kit_test::write_file(conf, text);
    start({"-i", "wlan0", "-c", conf});
    auto c = client();
    std::string expected = "network id / ssid / bssid / flags\n";
    // Networks are numbered in file order, one per orvpsk run.
    for (size_t i = 0; i < std::size(cases); i++)
        expected += std::to_string(i) + "\t" + cases[i].shown + "\tany\t\n";
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), expected);
}

} // namespace
} // namespace orvd_sim_test
