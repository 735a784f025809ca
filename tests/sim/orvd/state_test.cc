// The supplicant model behind an interface socket: the network list, the
// values it accepts, status that follows the link, settings, capabilities,
// scans and interfaces.
#include "sim_fixture.h"

#include <filesystem>

namespace orvd_sim_test
{
namespace
{

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST_F(OrvdSimTest, NetworkListFollowsTheCommands)
{
    start();
    auto c = client();
    // Ids are handed out from 0 upward, one per ADD_NETWORK.
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "1\n");
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "2\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 0 ssid \"home\""), "OK\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 1 ssid 6f6666696365"), "OK\n"); // hex for "office"
    ASSERT_EQ(ask(*c, "BSSID 1 02:00:5e:10:00:09"), "OK\n");
    ASSERT_EQ(ask(*c, "REMOVE_NETWORK 2"), "OK\n");
    // Removing id 2 works only once; the second attempt fails because the id is gone.
    EXPECT_EQ(ask(*c, "REMOVE_NETWORK 2"), "FAIL\n");
    // New networks are listed as [DISABLED] with bssid any. Network 1 shows the address given by
    // BSSID and its ssid as text, although the ssid was set in hex. The removed network 2 is
    // absent.
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n"
                                        "0\thome\tany\t[DISABLED]\n"
                                        "1\toffice\t02:00:5e:10:00:09\t[DISABLED]\n");
    // Selecting network 1 marks it [CURRENT] and leaves network 0 disabled.
    ASSERT_EQ(ask(*c, "SELECT_NETWORK 1"), "OK\n");
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n"
                                        "0\thome\tany\t[DISABLED]\n"
                                        "1\toffice\t02:00:5e:10:00:09\t[CURRENT]\n");
    // STATUS now reports the selected network: its id, its ssid and the bssid from the BSSID
    // command.
    EXPECT_EQ(ask(*c, "STATUS"), "bssid=02:00:5e:10:00:09\nssid=office\nid=1\n"
                                 "pairwise_cipher=CCMP\ngroup_cipher=CCMP\nkey_mgmt=NONE\n"
                                 "link_state=COMPLETED\n");
    // Enabling all and then disabling 0 leaves the list as it was: 0 disabled again and 1 still
    // current.
    ASSERT_EQ(ask(*c, "ENABLE_NETWORK all"), "OK\n");
    ASSERT_EQ(ask(*c, "DISABLE_NETWORK 0"), "OK\n");
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n"
                                        "0\thome\tany\t[DISABLED]\n"
                                        "1\toffice\t02:00:5e:10:00:09\t[CURRENT]\n");
    ASSERT_EQ(ask(*c, "DISCONNECT"), "OK\n");
    // After DISCONNECT, STATUS shrinks to the single link_state line.
    EXPECT_EQ(ask(*c, "STATUS"), "link_state=DISCONNECTED\n");
    ASSERT_EQ(ask(*c, "REMOVE_NETWORK all"), "OK\n");
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"), "network id / ssid / bssid / flags\n");
    // Ids are not reused.
    EXPECT_EQ(ask(*c, "ADD_NETWORK"), "3\n");
}

// An access point may name itself with terminal controls; the list and the
// status keep the name as bytes and show it escaped.
TEST_F(OrvdSimTest, NamesWithControlsAreShownEscaped)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    // ESC ] 0 ; t BEL ESC [ 2 J, U+009B and a backslash, in hex.
    ASSERT_EQ(ask(*c, "SET_NETWORK 0 ssid 1b5d303b74071b5b324ac29b5c"), "OK\n");
    // id_str is set as a quoted string that holds raw non-ASCII bytes, not as hex.
    ASSERT_EQ(ask(*c, "SET_NETWORK 0 id_str \"a\xc2\x85\""), "OK\n");
    ASSERT_EQ(ask(*c, "SELECT_NETWORK 0"), "OK\n");
    // In the expected rendering, control and non-ASCII bytes appear as a backslash, x and two hex
    // digits, and a literal backslash is doubled.
    const std::string shown = "\\x1b]0;t\\x07\\x1b[2J\\xc2\\x9b\\\\";
    EXPECT_EQ(ask(*c, "LIST_NETWORKS"),
              "network id / ssid / bssid / flags\n0\t" + shown + "\tany\t[CURRENT]\n");
    std::string status = ask(*c, "STATUS");
    // The leading newline ties the match to the start of a line, so the "bssid=" line cannot
    // satisfy it.
    EXPECT_NE(status.find("\nssid=" + shown + "\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nid_str=a\\xc2\\x85\n"), std::string::npos) << status;
    // Only what is shown changes: the value reads back as it was set.
    EXPECT_EQ(ask(*c, "GET_NETWORK 0 ssid"), "1b5d303b74071b5b324ac29b5c\n");
}

TEST_F(OrvdSimTest, NetworkValuesAreCheckedLikeTheConfigurationFile)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    // Every case targets network 0, so a later accepted value replaces an earlier one for the same
    // variable.
    struct {
        const char *args;
        const char *reply;
    } cases[] = {
        {"0 ssid \"home\"", "OK\n"},
        {"0 ssid \"with blanks in it\"", "OK\n"},
        {"0 ssid home", "FAIL\n"},    // strings need their quotes
        {"0 ssid 686f6d65", "OK\n"},  // or hex
        {"0 ssid 686f6d6", "FAIL\n"}, // whole bytes
        {"0 ssid \"ho\"me\"", "FAIL\n"},
        {"0 psk \"12345678\"", "OK\n"}, // 8 to 63 characters
        {"0 psk \"1234567\"", "FAIL\n"},
        {"0 psk \"123456789012345678901234567890123456789012345678901234567890123\"", "OK\n"},
        {"0 psk \"1234567890123456789012345678901234567890123456789012345678901234\"", "FAIL\n"},
        {"0 psk 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "OK\n"},
        {"0 psk 0123456789abcdef", "FAIL\n"},
        {"0 key_mgmt WPA-PSK", "OK\n"},
        {"0 key_mgmt WPA\"PSK", "FAIL\n"},
        {"0 priority 5", "OK\n"},
        {"0 priority high", "FAIL\n"},
        {"0 bssid 02:00:5e:10:00:01", "OK\n"},
        {"0 bssid 02:00:5e:10:00", "FAIL\n"},
        {"0 id_str \"desk\"", "OK\n"},
        {"0 colour \"blue\"", "FAIL\n"}, // no such variable
        {"0 ssid", "FAIL\n"},            // no value
        {"9 ssid \"home\"", "FAIL\n"},   // no such network
        {"x ssid \"home\"", "FAIL\n"},
    };
    // From the table: a quoted psk is accepted at 8 and 63 characters and refused at 7 and 64.
    // Without quotes it must be 64 hex digits, so the 16-digit one fails.
    for (const auto &k : cases)
        EXPECT_EQ(ask(*c, std::string("SET_NETWORK ") + k.args), k.reply) << k.args;
    // id_str was last set to "desk", and GET_NETWORK returns it with its quotes.
    EXPECT_EQ(ask(*c, "GET_NETWORK 0 id_str"), "\"desk\"\n");
    // A variable that the loop above refused cannot be read either.
    EXPECT_EQ(ask(*c, "GET_NETWORK 0 colour"), "FAIL\n");
    EXPECT_EQ(ask(*c, "GET_NETWORK 0 identity"), "FAIL\n"); // known but not set
}

TEST_F(OrvdSimTest, SecretsGoInButNeverComeOut)
{
    start();
    auto c = client();
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    // Each case sets a value and then reads the variable it lands in. CTRL-RSP-FIELD-id:value maps
    // the field to a network variable: PASSWORD and NEW_PASSWORD both land in password, and
    // PASSPHRASE lands in private_key_passwd.
    struct {
        const char *cmd, *var, *shown;
    } cases[] = {
        {"SET_NETWORK 0 psk \"hunter2hunter2\"", "psk", "*\n"},
        {"SET_NETWORK 0 wep_key0 \"abcde\"", "wep_key0", "*\n"},
        {"CTRL-RSP-IDENTITY-0:alice", "identity", "\"alice\"\n"},
        {"CTRL-RSP-PASSWORD-0:open sesame", "password", "*\n"},
        {"CTRL-RSP-PIN-0:4321", "pin", "*\n"},
        {"CTRL-RSP-PASSPHRASE-0:key pass", "private_key_passwd", "*\n"},
        {"CTRL-RSP-NEW_PASSWORD-0:newer", "password", "*\n"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(ask(*c, k.cmd), "OK\n") << k.cmd;
        // Only identity reads back in quotes; every other variable here reads back as a single
        // star.
        EXPECT_EQ(ask(*c, std::string("GET_NETWORK 0 ") + k.var), k.shown) << k.cmd;
    }
    // OTP is accepted, although no variable is read back for it.
    EXPECT_EQ(ask(*c, "CTRL-RSP-OTP-0:999"), "OK\n");
    EXPECT_EQ(ask(*c, "CTRL-RSP-PASSWORD-7:x"), "FAIL\n"); // no such network
    EXPECT_EQ(ask(*c, "CTRL-RSP-COLOUR-0:x"), "FAIL\n");   // no such field
    EXPECT_EQ(ask(*c, "CTRL-RSP-PASSWORD-0"), "FAIL\n");   // no value part
    // A value that contains a double quote is refused.
    EXPECT_EQ(ask(*c, "CTRL-RSP-PASSWORD-0:say \"hi\""), "FAIL\n");
}

TEST_F(OrvdSimTest, SettingsShowInStatusAndMib)
{
    start();
    auto c = client();
    // LEVEL accepts 4 and refuses 6 and -1, and AP_SCAN accepts 2 and refuses 3. SET needs a known
    // name and a value, and 101 is refused for the reauthentication threshold.
    struct {
        const char *cmd, *reply;
    } cases[] = {
        {"LEVEL 4", "OK\n"},
        {"LEVEL 6", "FAIL\n"},
        {"LEVEL -1", "FAIL\n"},
        {"AP_SCAN 2", "OK\n"},
        {"AP_SCAN 3", "FAIL\n"},
        {"SET EAPOL::heldPeriod 45", "OK\n"},
        {"SET EAPOL::maxStart 7", "OK\n"},
        {"SET dot11RSNAConfigPMKLifetime 3600", "OK\n"},
        {"SET dot11RSNAConfigPMKReauthThreshold 101", "FAIL\n"},
        {"SET EAPOL::heldPeriod", "FAIL\n"},
        {"SET EAPOL::nothing 1", "FAIL\n"},
        {"LOGOFF", "OK\n"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(ask(*c, k.cmd), k.reply) << k.cmd;
    // Accepted settings appear in STATUS-VERBOSE, the EAPOL:: ones without their prefix. LOGOFF
    // puts the PAE state at LOGOFF with the port unauthorized.
    std::string verbose = ask(*c, "STATUS-VERBOSE");
    for (const char *line : {"link_state=INACTIVE\n", "ifname=wlan0\n", "debug_level=4\n",
                             "ap_scan=2\n", "heldPeriod=45\n", "maxStart=7\n",
                             "Supplicant PAE state=LOGOFF\n", "suppPortStatus=Unauthorized\n"})
        EXPECT_NE(verbose.find(line), std::string::npos) << line << " in\n" << verbose;
    // MIB shows the same values under dot11 and dot1x names, with the PAE state as a number.
    std::string mib = ask(*c, "MIB");
    for (const char *line : {"dot11RSNAConfigPMKLifetime=3600\n", "dot1xSuppHeldPeriod=45\n",
                             "dot1xSuppMaxStart=7\n", "dot1xSuppPaeState=2\n"})
        EXPECT_NE(mib.find(line), std::string::npos) << line << " in\n" << mib;
    // LOGON moves the PAE state from LOGOFF to DISCONNECTED.
    EXPECT_EQ(ask(*c, "LOGON"), "OK\n");
    EXPECT_NE(ask(*c, "STATUS-VERBOSE").find("Supplicant PAE state=DISCONNECTED\n"),
              std::string::npos);
}

TEST_F(OrvdSimTest, CapabilitiesAndStrictCapabilities)
{
    start();
    auto c = client();
    // For eap, the strict list drops LEAP from the plain one. The option is matched by case, so
    // STRICT fails, as does an unknown capability name.
    struct {
        const char *cmd, *reply;
    } cases[] = {
        {"GET_CAPABILITY eap", "MD5 TLS MSCHAPV2 PEAP TTLS GTC OTP LEAP\n"},
        {"GET_CAPABILITY eap strict", "MD5 TLS MSCHAPV2 PEAP TTLS GTC OTP\n"},
        {"GET_CAPABILITY pairwise", "CCMP TKIP NONE\n"},
        {"GET_CAPABILITY group strict", "CCMP TKIP\n"},
        {"GET_CAPABILITY key_mgmt", "WPA-PSK WPA-EAP IEEE8021X WPA-NONE NONE\n"},
        {"GET_CAPABILITY proto", "RSN WPA\n"},
        {"GET_CAPABILITY auth_alg strict", "OPEN SHARED\n"},
        {"GET_CAPABILITY colours", "FAIL\n"},
        {"GET_CAPABILITY eap STRICT", "FAIL\n"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(ask(*c, k.cmd), k.reply) << k.cmd;
}

TEST_F(OrvdSimTest, ScanResultsAppearAfterAScan)
{
    start();
    auto c = client();
    const std::string header = "bssid / frequency / signal level / flags / ssid\n";
    // Before any SCAN the results are the header alone.
    EXPECT_EQ(ask(*c, "SCAN_RESULTS"), header);
    EXPECT_EQ(ask(*c, "SCAN"), "OK\n");
    std::string r = ask(*c, "SCAN_RESULTS");
    EXPECT_TRUE(r.starts_with(header));
    EXPECT_NE(r.find("02:00:5e:10:00:01\t2412\t-42\t[WPA2-PSK-CCMP][ESS]\thome\n"),
              std::string::npos)
        << r;
    // The header plus four entries, each line ending in a newline, gives five in all.
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 5);
}

TEST_F(OrvdSimTest, PmksaAndPeerKeyCommandsNeedWhatTheyNeed)
{
    start();
    auto c = client();
    const std::string header = "Index / AA / PMKID / expiration (in seconds) / opportunistic\n";
    // The cache starts empty, so only the header is returned.
    EXPECT_EQ(ask(*c, "PMKSA"), header);
    EXPECT_EQ(ask(*c, "STKSTART 02:00:5e:10:00:02"), "FAIL\n"); // no link yet
    EXPECT_EQ(ask(*c, "STAKEY-REQUEST 02:00:5e:10:00:02"), "FAIL\n");
    // PREAUTH needs only a well-formed address, not a link, and it adds a cache entry; a string
    // that is not an address fails.
    EXPECT_EQ(ask(*c, "PREAUTH 02:00:5e:10:00:02"), "OK\n");
    EXPECT_EQ(ask(*c, "PREAUTH nonsense"), "FAIL\n");
    ASSERT_EQ(ask(*c, "ADD_NETWORK"), "0\n");
    ASSERT_EQ(ask(*c, "SET_NETWORK 0 ssid \"home\""), "OK\n");
    ASSERT_EQ(ask(*c, "SELECT_NETWORK 0"), "OK\n");
    std::string p = ask(*c, "PMKSA");
    // The PREAUTH entry comes first with index 1, and selecting the network added index 2 for
    // 02:00:5e:10:00:01.
    EXPECT_TRUE(p.starts_with(header + "1 02:00:5e:10:00:02 ")) << p;
    EXPECT_NE(p.find("\n2 02:00:5e:10:00:01 "), std::string::npos) << p;
    // With the link up, the peer-key commands succeed. The address must use colons, so the dashed
    // form fails.
    EXPECT_EQ(ask(*c, "STKSTART 02:00:5e:10:00:02"), "OK\n");
    EXPECT_EQ(ask(*c, "STAKEY-REQUEST 02:00:5e:10:00:02"), "OK\n");
    EXPECT_EQ(ask(*c, "STKSTART 02-00-5e-10-00-02"), "FAIL\n");
}

TEST_F(OrvdSimTest, InterfacesComeAndGoWithTheirSockets)
{
    start();
    auto c = client();
    EXPECT_EQ(ask(*c, "INTERFACES"), "wlan0\n");
    // Tab-separated fields follow the name; leaving all of them empty puts the socket in run_dir.
    EXPECT_EQ(ask(*c, "INTERFACE_ADD wlan1\t\t\t\t\t"), "OK\n");
    EXPECT_TRUE(fs::is_socket(sock("wlan1")));
    fs::create_directory(dir / "elsewhere");
    std::string other_dir = (dir / "elsewhere").string();
    // The field after sim names a directory, and the socket is created there.
    EXPECT_EQ(ask(*c, "INTERFACE_ADD wlan2\t\tsim\t" + other_dir + "\t\t"), "OK\n");
    EXPECT_TRUE(fs::is_socket(other_dir + "/wlan2"));
    EXPECT_EQ(ask(*c, "INTERFACES"), "wlan0\nwlan1\nwlan2\n");
    EXPECT_EQ(ask(*c, "INTERFACE_ADD wlan1"), "FAIL\n"); // taken
    // A name containing ../ is refused and, as checked below, leaves nothing in dir; an empty name
    // is refused too.
    EXPECT_EQ(ask(*c, "INTERFACE_ADD ../up\t\t\t\t\t"), "FAIL\n");
    EXPECT_EQ(ask(*c, "INTERFACE_ADD \t\t\t\t\t"), "FAIL\n");
    EXPECT_FALSE(fs::exists(dir / "up"));

    auto w1 = client("wlan1");
    ASSERT_EQ(ask(*w1, "ATTACH"), "OK\n");
    EXPECT_EQ(ask(*c, "INTERFACE_REMOVE wlan1"), "OK\n");
    // Removal tells attached clients with a TERMINATING event and deletes the socket.
    EXPECT_EQ(receive(*w1).value_or(""), "<2>CTRL-EVENT-TERMINATING - interface removed");
    EXPECT_FALSE(fs::exists(sock("wlan1")));
    EXPECT_EQ(ask(*c, "INTERFACE_REMOVE wlan1"), "FAIL\n");
    EXPECT_EQ(ask(*c, "INTERFACES"), "wlan0\nwlan2\n");

    // An interface may remove itself; the reply still arrives.
    auto w2 = client(other_dir + "/wlan2");
    EXPECT_EQ(ask(*w2, "INTERFACE_REMOVE wlan2"), "OK\n");
    EXPECT_FALSE(fs::exists(other_dir + "/wlan2"));

    // SIGTERM ends the daemon with status 0, and run_dir is removed with it.
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(run_dir()));
}

TEST_F(OrvdSimTest, GlobalSocketPassesInterfaceCommandsToTheFirstInterface)
{
    std::string global = (dir / "global").string();
    start({"-i", "wlan0", "-i", "wlan1", "-g", global, "-e"});
    auto g = client(global), w0 = client("wlan0");
    // Interface commands on the global socket go to the first interface, wlan0: the network added
    // here shows up in wlan0's list with an empty ssid.
    EXPECT_EQ(ask(*g, "INTERFACES"), "wlan0\nwlan1\n");
    EXPECT_EQ(ask(*g, "ADD_NETWORK"), "0\n");
    EXPECT_EQ(ask(*w0, "LIST_NETWORKS"),
              "network id / ssid / bssid / flags\n0\t\tany\t[DISABLED]\n");
    // The log names the global socket @global and an interface socket by its name, in order of
    // arrival.
    EXPECT_EQ(sim.next_line("recv "), "recv @global INTERFACES");
    EXPECT_EQ(sim.next_line("recv "), "recv @global ADD_NETWORK");
    EXPECT_EQ(sim.next_line("recv "), "recv wlan0 LIST_NETWORKS");
}

TEST_F(OrvdSimTest, GlobalSocketAloneServesGlobalCommands)
{
    std::string global = (dir / "global").string();
    start({"-g", global});
    auto g = client(global);
    EXPECT_EQ(ask(*g, "PING"), "PONG\n");
    // With no interface, the list is an empty reply.
    EXPECT_EQ(ask(*g, "INTERFACES"), "");
    EXPECT_EQ(ask(*g, "STATUS"), "FAIL\n"); // no interface to ask
    // Adding wlan7 with run_dir in the same directory field as above gives STATUS an interface to
    // go to.
    EXPECT_EQ(ask(*g, "INTERFACE_ADD wlan7\t\t\t" + run_dir() + "\t\t"), "OK\n");
    EXPECT_EQ(ask(*g, "STATUS"), "link_state=INACTIVE\n");
}

} // namespace
} // namespace orvd_sim_test
