/*
 * Lists every command word of the shell with the family routine that runs it and the columns that
 * routine reads. A few constexpr helpers fill the columns a family shares, and columns a helper
 * leaves out keep their defaults (min_args 0, max_args -1, no completion). The table's size is
 * checked at compile time. find_command then turns a typed word or prefix into an entry for
 * completion and dispatch.
 */
#include "command_table.h"

#include "texts.h"

#include <cstring>
#include <iterator>
#include <strings.h>

namespace
{

// Sends its text as it is through run_fixed; min_args 0 and max_args -1 stay, so any words typed
// after it are accepted and ignored.
constexpr command_entry fixed(const char *word, const char *text)
{
    return {.word = word, .run = run_fixed, .format = text};
}

// level, preauthenticate, stakey-request, ap_scan, stkstart.
constexpr command_entry one_argument(const char *word, const char *format, const char *invalid,
                                     const char *too_long, arg_kind arg = arg_kind::none)
{
    // Takes exactly one argument with buf_size 256, and run_checked refuses a command longer than
    // 254 characters. With "LEVEL %s" (6 characters before the argument), an argument of 248
    // characters passes and one of 249 gives too_long.
    return {.word = word,
            .run = run_checked,
            .format = format,
            .min_args = 1,
            .max_args = 1,
            .buf_size = 256,
            .invalid = invalid,
            .too_long = too_long,
            .first_arg = arg};
}

// set, set_network, get_network: a variable list instead of a refusal when
// called without arguments.
constexpr command_entry counted(const char *word, const char *format, int args, const char *invalid,
                                const char *too_long, const char *help, arg_kind first,
                                arg_kind second = arg_kind::none)
{
    // min_args and max_args both equal args, so set_network needs exactly three. With nothing
    // typed after the word, run_checked shows help instead of invalid; any other wrong count gives
    // invalid.
    return {.word = word,
            .run = run_checked,
            .format = format,
            .min_args = args,
            .max_args = args,
            .buf_size = 256,
            .invalid = invalid,
            .too_long = too_long,
            .no_args_text = help,
            .first_arg = first,
            .second_arg = second};
}

// The first argument is a network id; bssid's second is a BSSID.
constexpr command_entry response(const char *word, const char *format, const char *invalid,
                                 const char *too_long, arg_kind second = arg_kind::none)
{
    // Takes at least two arguments with no upper limit. run_response fills the markers with the
    // first arguments and appends the rest after single blanks, so password with 1, my and word
    // builds "CTRL-RSP-PASSWORD-1:my word". bssid's format has no marker, so arguments 2 and x
    // give "BSSID 2 x". Over 255 characters the command is refused with too_long.
    return {.word = word,
            .run = run_response,
            .format = format,
            .min_args = 2,
            .buf_size = 256,
            .invalid = invalid,
            .too_long = too_long,
            .first_arg = arg_kind::network_id,
            .second_arg = second};
}

constexpr command_entry network_id(const char *word, const char *format, const char *invalid)
{
    // The format has one marker, so words past the first are dropped. run_truncated cuts the
    // command to 31 characters without a message and never reads too_long; "SELECT_NETWORK " takes
    // 15, leaving 16 for the id.
    return {.word = word,
            .run = run_truncated,
            .format = format,
            .min_args = 1,
            .buf_size = 32,
            .invalid = invalid,
            .first_arg = arg_kind::network_id};
}

// The words in table order; their count is checked against command_count
// below, so that a lost or extra entry stops the build instead of leaving a
// null word for dispatch and completion.
constexpr command_entry entries[] = {
    {.word = "status", .run = run_status, .format = "STATUS"},
    fixed("ping", "PING"),
    fixed("mib", "MIB"),
    {.word = "help", .run = run_help},
    {.word = "interface",
     .run = run_interface,
     .format = "INTERFACES",
     .first_arg = arg_kind::interface},
    one_argument("level", "LEVEL %s", "Invalid LEVEL command: needs one argument (debug level)",
                 "Too long LEVEL command."),
    {.word = "license", .run = run_license},
    {.word = "quit", .run = run_quit},
    counted("set", "SET %s %s", 2,
            "Invalid SET command: needs two arguments (variable name and value)",
            "Too long SET command.", set_variables_text, arg_kind::set_variable),
    fixed("logon", "LOGON"),
    fixed("logoff", "LOGOFF"),
    fixed("pmksa", "PMKSA"),
    fixed("reassociate", "REASSOCIATE"),
    one_argument("preauthenticate", "PREAUTH %s",
                 "Invalid PREAUTH command: needs one argument (BSSID)", "Too long PREAUTH command.",
                 arg_kind::bssid),
    response("identity", "CTRL-RSP-IDENTITY-%s:%s",
             "Invalid IDENTITY command: needs two arguments (network id and identity)",
             "Too long IDENTITY command."),
    response("password", "CTRL-RSP-PASSWORD-%s:%s",
             "Invalid PASSWORD command: needs two arguments (network id and password)",
             "Too long PASSWORD command."),
    response("new_password", "CTRL-RSP-NEW_PASSWORD-%s:%s",
             "Invalid NEW_PASSWORD command: needs two arguments (network id and password)",
             "Too long NEW_PASSWORD command."),
    response("pin", "CTRL-RSP-PIN-%s:%s",
             "Invalid PIN command: needs two arguments (network id and pin)",
             "Too long PIN command."),
    response("otp", "CTRL-RSP-OTP-%s:%s",
             "Invalid OTP command: needs two arguments (network id and password)",
             "Too long OTP command."),
    response("passphrase", "CTRL-RSP-PASSPHRASE-%s:%s",
             "Invalid PASSPHRASE command: needs two arguments (network id and passphrase)",
             "Too long PASSPHRASE command."),
    response("bssid", "BSSID", "Invalid BSSID command: needs two arguments (network id and BSSID)",
             "Too long BSSID command.", arg_kind::bssid),
    fixed("list_networks", "LIST_NETWORKS"),
    network_id("select_network", "SELECT_NETWORK %s",
               "Invalid SELECT_NETWORK command: needs one argument (network id)"),
    network_id("enable_network", "ENABLE_NETWORK %s",
               "Invalid ENABLE_NETWORK command: needs one argument (network id)"),
    network_id("disable_network", "DISABLE_NETWORK %s",
               "Invalid DISABLE_NETWORK command: needs one argument (network id)"),
    fixed("add_network", "ADD_NETWORK"),
    network_id("remove_network", "REMOVE_NETWORK %s",
               "Invalid REMOVE_NETWORK command: needs one argument (network id)"),
    counted("set_network", "SET_NETWORK %s %s %s", 3,
            "Invalid SET_NETWORK command: needs three arguments\n"
            "(network id, variable name, and value)",
            "Too long SET_NETWORK command.", set_network_variables_text, arg_kind::network_id,
            arg_kind::network_variable),
    counted("get_network", "GET_NETWORK %s %s", 2,
            "Invalid GET_NETWORK command: needs two arguments\n"
            "(network id and variable name)",
            "Too long GET_NETWORK command.", set_network_variables_text, arg_kind::network_id,
            arg_kind::network_variable),
    fixed("save_config", "SAVE_CONFIG"),
    fixed("disconnect", "DISCONNECT"),
    fixed("scan", "SCAN"),
    fixed("scan_results", "SCAN_RESULTS"),
    {.word = "get_capability",
     .run = run_get_capability,
     .format = "GET_CAPABILITY %s%s",
     .min_args = 1,
     .max_args = 2,
     .buf_size = 64,
     .invalid = "Invalid GET_CAPABILITY command: need either one or two arguments",
     .bad_second = "Invalid GET_CAPABILITY command: second argument, if any, must be 'strict'"},
    fixed("reconfigure", "RECONFIGURE"),
    fixed("terminate", "TERMINATE"),
    {.word = "interface_add",
     .run = run_truncated,
     .format = "INTERFACE_ADD %s\t%s\t%s\t%s\t%s\t%s",
     .min_args = 1,
     .buf_size = 256,
     .invalid = "Invalid INTERFACE_ADD command: needs at least one argument (interface name)\n"
                "All arguments: ifname confname driver ctrl_interface driver_param bridge_name"},
    {.word = "interface_remove",
     .run = run_truncated,
     .format = "INTERFACE_REMOVE %s",
     .min_args = 1,
     .max_args = 1,
     .buf_size = 128,
     .invalid = "Invalid INTERFACE_REMOVE command: needs one argument (interface name)"},
    one_argument("stakey-request", "STAKEY-REQUEST %s",
                 "Invalid STAKEY-REQUEST command: needs one argument (Peer STA MAC address)",
                 "Too long STAKEY-REQUEST command.", arg_kind::bssid),
    one_argument("ap_scan", "AP_SCAN %s",
                 "Invalid AP_SCAN command: needs one argument (ap_scan value)",
                 "Too long AP_SCAN command."),
    one_argument("stkstart", "STKSTART %s",
                 "Invalid STKSTART command: needs one argument (Peer STA MAC address)",
                 "Too long STKSTART command.", arg_kind::bssid),
};

static_assert(std::size(entries) == command_count,
              "command_table must hold exactly command_count entries, one per command word");

} // namespace

// Copied from entries once their count is proved. get_capability sends " strict" after its first
// argument only when the second is exactly strict. interface_add fills six tab-separated places,
// leaving absent ones empty, and is cut to 255 characters.
constexpr std::array<command_entry, command_count> command_table = std::to_array(entries);

// Case-insensitive prefix match over the table in order. A word equal to typed wins even when
// others begin with it; otherwise the single entry beginning with it is returned, and nullptr for
// none or several. So "set" returns set despite set_network, "sc" returns nullptr (scan and
// scan_results), and "scan_r" returns scan_results. Every match is appended to begun, if given,
// without clearing it.
const command_entry *find_command(std::string_view typed, std::vector<const command_entry *> *begun)
{
    const command_entry *exact = nullptr;
    const command_entry *last = nullptr;
    size_t matches = 0;
    for (const auto &e : command_table) {
        // Comparison stops after typed.size() characters, so typed needs no terminator. A typed
        // word longer than e.word fails at the word's NUL, and an empty typed matches every entry,
        // giving nullptr.
        if (strncasecmp(typed.data(), e.word, typed.size()) != 0)
            continue;
        if (strlen(e.word) == typed.size())
            exact = &e;
        last = &e;
        matches++;
        if (begun != nullptr)
            begun->push_back(&e);
    }
    if (exact != nullptr)
        return exact;
    return matches == 1 ? last : nullptr;
}
