// The one-shot program against a recording daemon socket: what each command
// word sends, what is refused and how, the length limits at their edges, and
// how typed words are matched.
#include "fake_daemon.h"
#include "golden.h"
#include "orvctl_runner.h"
#include "orvd_sim.h"

#include <gtest/gtest.h>

using namespace kit_test;

namespace
{

// Loaded at program start. golden throws when a text comes back empty.
const std::string set_variables = golden("set_variables.txt");
const std::string set_network_variables = golden("set_network_variables.txt");

// Every command word, in the order the program lists them for an ambiguous empty word.
const std::vector<std::string> all_words = {"status",
                                            "ping",
                                            "mib",
                                            "help",
                                            "interface",
                                            "level",
                                            "license",
                                            "quit",
                                            "set",
                                            "logon",
                                            "logoff",
                                            "pmksa",
                                            "reassociate",
                                            "preauthenticate",
                                            "identity",
                                            "password",
                                            "new_password",
                                            "pin",
                                            "otp",
                                            "passphrase",
                                            "bssid",
                                            "list_networks",
                                            "select_network",
                                            "enable_network",
                                            "disable_network",
                                            "add_network",
                                            "remove_network",
                                            "set_network",
                                            "get_network",
                                            "save_config",
                                            "disconnect",
                                            "scan",
                                            "scan_results",
                                            "get_capability",
                                            "reconfigure",
                                            "terminate",
                                            "interface_add",
                                            "interface_remove",
                                            "stakey-request",
                                            "ap_scan",
                                            "stkstart"};

// Each test gets a fresh scratch directory with a recording daemon at wlan0. run points orvctl at
// that directory and interface, then appends the words.
class OrvctlCommands : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-cmd"};
    FakeDaemon daemon{dir / "wlan0"};

    // Each call starts a separate orvctl process.
    OrvctlRun run(std::vector<std::string> words)
    {
        std::vector<std::string> args = {"-p", dir.path.string(), "-i", "wlan0"};
        args.insert(args.end(), words.begin(), words.end());
        return run_orvctl(args);
    }
};

// The words typed and the exact datagram they must produce.
struct SendCase {
    std::vector<std::string> words;
    std::string sent;
};

// Every word that talks to the daemon, and the exact datagram it sends.
const std::vector<SendCase> send_cases = {
    {{"status"}, "STATUS"},
    {{"status", "verbose"}, "STATUS-VERBOSE"},
    {{"status", "VERBOSE"}, "STATUS"},
    {{"status", "verbose", "more"}, "STATUS-VERBOSE"},
    {{"ping", "ignored"}, "PING"},
    {{"mib"}, "MIB"},
    {{"level", "3"}, "LEVEL 3"},
    {{"set", "EAPOL::heldPeriod", "30"}, "SET EAPOL::heldPeriod 30"},
    {{"logon"}, "LOGON"},
    {{"logoff"}, "LOGOFF"},
    {{"pmksa"}, "PMKSA"},
    {{"reassociate"}, "REASSOCIATE"},
    {{"preauthenticate", "00:11:22:33:44:55"}, "PREAUTH 00:11:22:33:44:55"},
    {{"identity", "1", "alice"}, "CTRL-RSP-IDENTITY-1:alice"},
    {{"password", "1", "two", "words"}, "CTRL-RSP-PASSWORD-1:two words"},
    {{"new_password", "2", "n3w"}, "CTRL-RSP-NEW_PASSWORD-2:n3w"},
    {{"pin", "0", "1234"}, "CTRL-RSP-PIN-0:1234"},
    {{"otp", "4", "987654"}, "CTRL-RSP-OTP-4:987654"},
    {{"passphrase", "3", "my", "key", "file"}, "CTRL-RSP-PASSPHRASE-3:my key file"},
    {{"bssid", "1", "00:11:22:33:44:55"}, "BSSID 1 00:11:22:33:44:55"},
    {{"bssid", "1", "a", "b"}, "BSSID 1 a b"},
    {{"list_networks"}, "LIST_NETWORKS"},
    {{"select_network", "1", "2"}, "SELECT_NETWORK 1"},
    {{"enable_network", "2"}, "ENABLE_NETWORK 2"},
    {{"disable_network", "3"}, "DISABLE_NETWORK 3"},
    {{"add_network"}, "ADD_NETWORK"},
    {{"remove_network", "all"}, "REMOVE_NETWORK all"},
    {{"set_network", "0", "ssid", "\"my net\""}, "SET_NETWORK 0 ssid \"my net\""},
    {{"get_network", "0", "ssid"}, "GET_NETWORK 0 ssid"},
    {{"save_config"}, "SAVE_CONFIG"},
    {{"disconnect"}, "DISCONNECT"},
    {{"scan"}, "SCAN"},
    {{"scan_results"}, "SCAN_RESULTS"},
    {{"get_capability", "eap"}, "GET_CAPABILITY eap"},
    {{"get_capability", "pairwise", "strict"}, "GET_CAPABILITY pairwise strict"},
    {{"reconfigure"}, "RECONFIGURE"},
    {{"terminate"}, "TERMINATE"},
    {{"interface_add", "wlan1"}, "INTERFACE_ADD wlan1\t\t\t\t\t"},
    {{"interface_add", "a", "b", "c", "d", "e", "f", "g"}, "INTERFACE_ADD a\tb\tc\td\te\tf"},
    {{"interface_remove", "wlan1"}, "INTERFACE_REMOVE wlan1"},
    {{"stakey-request", "02:00:00:00:00:01"}, "STAKEY-REQUEST 02:00:00:00:00:01"},
    {{"ap_scan", "1"}, "AP_SCAN 1"},
    {{"stkstart", "02:00:00:00:00:02"}, "STKSTART 02:00:00:00:00:02"},
};

// The table fixes several details. "VERBOSE" in upper case is not the verbose form, and words
// after ping, select_network or "status verbose" are dropped. The response words join their
// remaining words with blanks, and interface_add pads or cuts its arguments to six tab-separated
// fields. Each run must add exactly one logged command. PING is the only word whose reply is PONG.
TEST_F(OrvctlCommands, EachWordSendsItsControlCommandAndPrintsTheReply)
{
    for (const auto &c : send_cases) {
        SCOPED_TRACE(c.words[0] + " -> " + c.sent);
        size_t before = daemon.commands().size();
        OrvctlRun r = run(c.words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.sent == "PING" ? "PONG\n" : "reply to " + c.sent + "\n");
        auto got = daemon.commands();
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back(), c.sent);
    }
}

TEST_F(OrvctlCommands, InterfaceWithoutArgumentListsInterfaces)
{
    OrvctlRun r = run({"interface"});
    // A header line comes first, then the daemon's reply to INTERFACES.
    EXPECT_EQ(r.out, "Available interfaces:\nreply to INTERFACES\n");
    EXPECT_EQ(daemon.commands(), std::vector<std::string>{"INTERFACES"});
}

TEST_F(OrvctlCommands, InterfaceWithNameSwitchesAttachesAndDetachesAtTheEnd)
{
    // A second recording daemon at wlan1, in the same directory.
    FakeDaemon other(dir / "wlan1");
    OrvctlRun r = run({"interface", "wlan1", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Connected to interface 'wlan1.\n");
    // The switch prints its line and attaches; DETACH comes only at exit. Nothing goes to wlan0,
    // and the extra word is ignored.
    EXPECT_TRUE(daemon.commands().empty());
    EXPECT_EQ(other.commands(), (std::vector<std::string>{"ATTACH", "DETACH"}));
}

TEST_F(OrvctlCommands, InterfaceThatCannotBeReachedSaysSo)
{
    OrvctlRun r = run({"interface", "wlan7"});
    EXPECT_EQ(r.status, 0);
    // No socket exists at wlan7; the status is still 0.
    EXPECT_EQ(r.out, "Could not connect to interface 'wlan7' - re-trying\n");
}

TEST_F(OrvctlCommands, InterfaceWhoseDaemonRefusesAttachWarns)
{
    OrvdSim other(dir.path, {"wlan1"});
    // Makes the simulator answer ATTACH with a bare "OK", which the client refuses because only
    // "OK\n" counts.
    ASSERT_EQ(other.steer("attach-reply OK"), "ok attach-reply"); // no line feed
    OrvctlRun r = run({"interface", "wlan1"});
    EXPECT_EQ(r.out, "Connected to interface 'wlan1.\nWarning: Failed to attach to orvd.\n");
    EXPECT_TRUE(other.received("wlan1", "ATTACH"));
    // When the attach is refused, no DETACH is sent at exit.
    EXPECT_FALSE(other.has_received("wlan1", "DETACH"));
}

struct LocalCase {
    std::vector<std::string> words;
    std::string out;
};

// Words that are refused or answered without the daemon: exact output, and
// nothing is sent.
const std::vector<LocalCase> local_cases = {
    {{"quit"}, ""},
    {{"level"}, "Invalid LEVEL command: needs one argument (debug level)\n"},
    {{"level", "1", "2"}, "Invalid LEVEL command: needs one argument (debug level)\n"},
    {{"preauthenticate"}, "Invalid PREAUTH command: needs one argument (BSSID)\n"},
    {{"stakey-request", "a", "b"},
     "Invalid STAKEY-REQUEST command: needs one argument (Peer STA MAC address)\n"},
    {{"ap_scan"}, "Invalid AP_SCAN command: needs one argument (ap_scan value)\n"},
    {{"stkstart"}, "Invalid STKSTART command: needs one argument (Peer STA MAC address)\n"},
    {{"set"}, set_variables},
    {{"set", "a"}, "Invalid SET command: needs two arguments (variable name and value)\n"},
    {{"set", "a", "b", "c"},
     "Invalid SET command: needs two arguments (variable name and value)\n"},
    {{"set_network"}, set_network_variables},
    {{"get_network"}, set_network_variables},
    {{"set_network", "0", "ssid"},
     "Invalid SET_NETWORK command: needs three arguments\n(network id, variable name, and "
     "value)\n"},
    {{"get_network", "0"},
     "Invalid GET_NETWORK command: needs two arguments\n(network id and variable name)\n"},
    {{"select_network"}, "Invalid SELECT_NETWORK command: needs one argument (network id)\n"},
    {{"enable_network"}, "Invalid ENABLE_NETWORK command: needs one argument (network id)\n"},
    {{"disable_network"}, "Invalid DISABLE_NETWORK command: needs one argument (network id)\n"},
    {{"remove_network"}, "Invalid REMOVE_NETWORK command: needs one argument (network id)\n"},
    {{"identity", "1"},
     "Invalid IDENTITY command: needs two arguments (network id and identity)\n"},
    {{"password", "1"},
     "Invalid PASSWORD command: needs two arguments (network id and password)\n"},
    {{"new_password"},
     "Invalid NEW_PASSWORD command: needs two arguments (network id and password)\n"},
    {{"pin", "1"}, "Invalid PIN command: needs two arguments (network id and pin)\n"},
    {{"otp", "1"}, "Invalid OTP command: needs two arguments (network id and password)\n"},
    {{"passphrase", "1"},
     "Invalid PASSPHRASE command: needs two arguments (network id and passphrase)\n"},
    {{"bssid", "1"}, "Invalid BSSID command: needs two arguments (network id and BSSID)\n"},
    {{"get_capability"}, "Invalid GET_CAPABILITY command: need either one or two arguments\n"},
    {{"get_capability", "a", "strict", "c"},
     "Invalid GET_CAPABILITY command: need either one or two arguments\n"},
    {{"get_capability", "eap", "STRICT"},
     "Invalid GET_CAPABILITY command: second argument, if any, must be 'strict'\n"},
    {{"interface_add"},
     "Invalid INTERFACE_ADD command: needs at least one argument (interface name)\n"
     "All arguments: ifname confname driver ctrl_interface driver_param bridge_name\n"},
    {{"interface_remove"},
     "Invalid INTERFACE_REMOVE command: needs one argument (interface name)\n"},
    {{"interface_remove", "a", "b"},
     "Invalid INTERFACE_REMOVE command: needs one argument (interface name)\n"},
    {{"nosuchword"}, "Unknown command 'nosuchword'\n"},
    {{"p"},
     "Ambiguous command 'p'; possible commands: ping pmksa preauthenticate password pin "
     "passphrase\n"},
    {{"pass"}, "Ambiguous command 'pass'; possible commands: password passphrase\n"},
    {{"SET_N"}, set_network_variables},
};

// The daemon's log is checked once after all cases, so any case that sent something fails here. A
// bare set, set_network or get_network prints a variable list. "SET_N" is an upper-case prefix
// that picks set_network alone, while "p" and "pass" list their candidates in table order.
TEST_F(OrvctlCommands, RefusedAndLocalWordsPrintTheirTextAndSendNothing)
{
    for (const auto &c : local_cases) {
        SCOPED_TRACE(c.words[0]);
        OrvctlRun r = run(c.words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
    // The fixture's daemon must have received nothing at all.
    EXPECT_TRUE(daemon.commands().empty());
}

// The empty word is a prefix of every word, so it is ambiguous with all of them.
TEST_F(OrvctlCommands, EmptyWordIsAmbiguousWithAllWordsInTableOrder)
{
    std::string expected = "Ambiguous command ''; possible commands:";
    for (const auto &w : all_words)
        expected += " " + w;
    OrvctlRun r = run({""});
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_TRUE(daemon.commands().empty());
}

TEST_F(OrvctlCommands, WordsMatchByPrefixAnyCaseAndExactWins)
{
    // An exact word wins over a longer match: "pin" over "ping" and "set" over "set_network".
    // "passp", "stk" and "SCAN_R" each match just one word, in any case.
    const std::vector<SendCase> cases = {
        {{"STATUS"}, "STATUS"},
        {{"Status"}, "STATUS"},
        {{"passp", "1", "x"}, "CTRL-RSP-PASSPHRASE-1:x"},
        {{"set", "a", "b"}, "SET a b"},
        {{"pin", "1", "2"}, "CTRL-RSP-PIN-1:2"},
        {{"interface_r", "x"}, "INTERFACE_REMOVE x"},
        {{"stk", "m"}, "STKSTART m"},
        {{"SCAN_R"}, "SCAN_RESULTS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0]);
        OrvctlRun r = run(c.words);
        EXPECT_EQ(r.out, "reply to " + c.sent + "\n");
        ASSERT_FALSE(daemon.commands().empty());
        EXPECT_EQ(daemon.commands().back(), c.sent);
    }
}

TEST_F(OrvctlCommands, HelpAndLicenceArePrintedWithoutTheDaemon)
{
    // Extra words after help are ignored.
    EXPECT_EQ(run({"help", "x"}).out, golden("command_help.txt"));

    // -v runs without -p or -i and gives the banner that license repeats.
    OrvctlRun v = run_orvctl({"-v"});
    OrvctlRun lic = run({"license"});
    ASSERT_FALSE(v.out.empty());
    // The banner, a blank line, the licence.
    EXPECT_EQ(lic.out, v.out + "\n" + golden("licence.txt"));
    EXPECT_TRUE(daemon.commands().empty());
}

struct LengthCase {
    std::string word;
    std::vector<std::string> fixed_args; // before the padded argument
    std::string prefix;                  // the command text before the padded argument
    // The length of the whole datagram, prefix included.
    size_t sent_max;                     // longest command text that is sent
    std::string too_long;                // refusal one character later
};

// Cycles through the letters a to z, so a cut shows where it fell; for example, pad(28) ends in
// "ab".
std::string pad(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// For "LEVEL ", 6 characters plus 248 letters make 254, which is sent; one more letter brings the
// refusal and nothing is sent. The logged count must grow by exactly one per case. Command-style
// words allow 254 characters, while the response words and BSSID allow 255.
TEST_F(OrvctlCommands, LengthLimitsAtTheirEdges)
{
    const std::vector<LengthCase> cases = {
        {"level", {}, "LEVEL ", 254, "Too long LEVEL command.\n"},
        {"preauthenticate", {}, "PREAUTH ", 254, "Too long PREAUTH command.\n"},
        {"stakey-request", {}, "STAKEY-REQUEST ", 254, "Too long STAKEY-REQUEST command.\n"},
        {"ap_scan", {}, "AP_SCAN ", 254, "Too long AP_SCAN command.\n"},
        {"stkstart", {}, "STKSTART ", 254, "Too long STKSTART command.\n"},
        {"set", {"v"}, "SET v ", 254, "Too long SET command.\n"},
        {"set_network",
         {"0", "ssid"},
         "SET_NETWORK 0 ssid ",
         254,
         "Too long SET_NETWORK command.\n"},
        {"get_network", {"0"}, "GET_NETWORK 0 ", 254, "Too long GET_NETWORK command.\n"},
        {"identity", {"1"}, "CTRL-RSP-IDENTITY-1:", 255, "Too long IDENTITY command.\n"},
        {"password", {"1"}, "CTRL-RSP-PASSWORD-1:", 255, "Too long PASSWORD command.\n"},
        {"new_password",
         {"1"},
         "CTRL-RSP-NEW_PASSWORD-1:",
         255,
         "Too long NEW_PASSWORD command.\n"},
        {"pin", {"1"}, "CTRL-RSP-PIN-1:", 255, "Too long PIN command.\n"},
        {"otp", {"1"}, "CTRL-RSP-OTP-1:", 255, "Too long OTP command.\n"},
        {"passphrase", {"1"}, "CTRL-RSP-PASSPHRASE-1:", 255, "Too long PASSPHRASE command.\n"},
        {"bssid", {"1"}, "BSSID 1 ", 255, "Too long BSSID command.\n"},
        // an appended word that no longer fits
        {"password", {"1", "x"}, "CTRL-RSP-PASSWORD-1:x ", 255, "Too long PASSWORD command.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // Sized so that prefix plus padding is exactly sent_max.
        std::string fits = pad(c.sent_max - c.prefix.size());
        std::vector<std::string> words = {c.word};
        words.insert(words.end(), c.fixed_args.begin(), c.fixed_args.end());
        words.push_back(fits);
        size_t before = daemon.commands().size();
        OrvctlRun ok = run(words);
        EXPECT_EQ(ok.out, "reply to " + c.prefix + fits + "\n");
        // One character past the limit.
        words.back() += "z";
        OrvctlRun refused = run(words);
        EXPECT_EQ(refused.out, c.too_long);
        auto got = daemon.commands();
        ASSERT_EQ(got.size(), before + 1);
        // The one logged command is the accepted one, exactly sent_max bytes long.
        EXPECT_EQ(got.back().size(), c.sent_max);
    }
}

// These commands are cut with no message, and the cut text is both sent and echoed in the reply.
// "SELECT_NETWORK " is 15 characters; with 16 digits the text is 31 long. The get_capability texts
// stop at 63, for example 15 + 42 + " stric" (6). interface_remove stops at 127, and interface_add
// at 255 (14 + 241).
TEST_F(OrvctlCommands, CommandsCutToTheirBufferWithoutMessage)
{
    const std::vector<SendCase> cases = {
        {{"select_network", "12345678901234567890"}, "SELECT_NETWORK 1234567890123456"},
        {{"enable_network", pad(40)}, "ENABLE_NETWORK " + pad(16)},
        {{"disable_network", pad(40)}, "DISABLE_NETWORK " + pad(15)},
        {{"remove_network", pad(16)}, "REMOVE_NETWORK " + pad(16)},
        {{"get_capability", pad(80), "strict"}, "GET_CAPABILITY " + pad(48)},
        {{"get_capability", pad(41), "strict"}, "GET_CAPABILITY " + pad(41) + " strict"},
        {{"get_capability", pad(42), "strict"}, "GET_CAPABILITY " + pad(42) + " stric"},
        {{"interface_remove", pad(200)}, "INTERFACE_REMOVE " + pad(110)},
        {{"interface_add", pad(300)}, "INTERFACE_ADD " + pad(241)},
        {{"interface_add", pad(236), "c"}, "INTERFACE_ADD " + pad(236) + "\tc\t\t\t"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        OrvctlRun r = run(c.words);
        ASSERT_FALSE(daemon.commands().empty());
        // The datagram is compared whole, so a cut one character early or late fails.
        EXPECT_EQ(daemon.commands().back(), c.sent);
        EXPECT_EQ(r.out, "reply to " + c.sent + "\n");
    }
}

} // namespace
