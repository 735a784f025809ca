/*
 * Maps a control command to its handler and runs it. match walks control_commands in table order
 * and returns the first entry whose word and argument shape fit the command, setting args to the
 * text after the word. run_control_command then calls the socket handler directly, or uses
 * iface_behind to find the interface the socket stands for and calls the interface handler on it.
 */
#include "control_commands.h"

#include "command_handlers.h"
#include "ifaces.h"

namespace
{

enum class Args {
    none,     // the word alone
    required, // the word, a blank, then the arguments
    glued,    // the word runs straight into its arguments (CTRL-RSP-...)
};

// Exactly one of the two handlers is set. An interface command that reaches
// the global socket is run on the first interface.
struct ControlCommand {
    std::string_view word;
    Args args;
    SocketHandler on_socket;
    IfaceHandler on_iface;
};

// The table is searched by a linear scan and the first match wins. Entries of kind none and
// required need the exact word followed by nothing or by a blank, so only a glued entry could
// catch another's command, and CTRL-RSP- is the only glued one.
constexpr ControlCommand control_commands[] = {
    {"PING", Args::none, cmd_ping, nullptr},
    {"ATTACH", Args::none, cmd_attach, nullptr},
    {"DETACH", Args::none, cmd_detach, nullptr},
    {"STATUS", Args::none, nullptr, cmd_status},
    {"STATUS-VERBOSE", Args::none, nullptr, cmd_status_verbose},
    {"MIB", Args::none, nullptr, cmd_mib},
    {"INTERFACES", Args::none, cmd_interfaces, nullptr},
    {"LEVEL", Args::required, cmd_level, nullptr},
    {"SET", Args::required, nullptr, cmd_set},
    {"LOGON", Args::none, nullptr, cmd_logon},
    {"LOGOFF", Args::none, nullptr, cmd_logoff},
    {"PMKSA", Args::none, nullptr, cmd_pmksa},
    {"REASSOCIATE", Args::none, nullptr, cmd_reassociate},
    {"PREAUTH", Args::required, nullptr, cmd_preauth},
    {"CTRL-RSP-", Args::glued, nullptr, cmd_ctrl_rsp},
    {"BSSID", Args::required, nullptr, cmd_bssid},
    {"LIST_NETWORKS", Args::none, nullptr, cmd_list_networks},
    {"SELECT_NETWORK", Args::required, nullptr, cmd_select_network},
    {"ENABLE_NETWORK", Args::required, nullptr, cmd_enable_network},
    {"DISABLE_NETWORK", Args::required, nullptr, cmd_disable_network},
    {"ADD_NETWORK", Args::none, nullptr, cmd_add_network},
    {"REMOVE_NETWORK", Args::required, nullptr, cmd_remove_network},
    {"SET_NETWORK", Args::required, nullptr, cmd_set_network},
    {"GET_NETWORK", Args::required, nullptr, cmd_get_network},
    {"SAVE_CONFIG", Args::none, nullptr, cmd_save_config},
    {"DISCONNECT", Args::none, nullptr, cmd_disconnect},
    {"SCAN", Args::none, nullptr, cmd_scan},
    {"SCAN_RESULTS", Args::none, nullptr, cmd_scan_results},
    {"GET_CAPABILITY", Args::required, nullptr, cmd_get_capability},
    {"RECONFIGURE", Args::none, nullptr, cmd_reconfigure},
    {"TERMINATE", Args::none, cmd_terminate, nullptr},
    {"INTERFACE_ADD", Args::required, cmd_interface_add, nullptr},
    {"INTERFACE_REMOVE", Args::required, cmd_interface_remove, nullptr},
    {"STAKEY-REQUEST", Args::required, nullptr, cmd_stakey_request},
    {"AP_SCAN", Args::required, nullptr, cmd_ap_scan},
    {"STKSTART", Args::required, nullptr, cmd_stkstart},
};

// The table entry for cmd and the text of its arguments, or nullptr.
const ControlCommand *match(std::string_view cmd, std::string_view &args)
{
    for (const auto &c : control_commands) {
        switch (c.args) {
        // The whole command must equal the word. "PING x" matches nothing and is answered UNKNOWN
        // COMMAND.
        case Args::none:
            if (cmd == c.word) {
                args = {};
                return &c;
            }
            break;
        case Args::required:
            // The size test keeps cmd[c.word.size()] in range. "LEVEL 3" gives args "3"; "LEVEL "
            // gives empty args; "LEVEL" alone matches no entry.
            if (cmd.size() > c.word.size() && cmd.starts_with(c.word) &&
                cmd[c.word.size()] == ' ') {
                args = cmd.substr(c.word.size() + 1);
                return &c;
            }
            break;
        case Args::glued:
            // At least one character must follow the word. "CTRL-RSP-PASSWORD-0:x" gives args
            // "PASSWORD-0:x"; "CTRL-RSP-" alone does not match.
            if (cmd.size() > c.word.size() && cmd.starts_with(c.word)) {
                args = cmd.substr(c.word.size());
                return &c;
            }
            break;
        }
    }
    return nullptr;
}

} // namespace

std::string run_control_command(CtrlSocket &sock, std::string_view cmd, const PeerAddr &from)
{
    std::string_view args;
    const ControlCommand *c = match(cmd, args);
    if (c == nullptr)
        return "UNKNOWN COMMAND\n";
    if (c->on_socket != nullptr)
        return c->on_socket(sock, args, from);
    // An interface command on the global socket with no interface yet has nothing to act on and
    // gets FAIL.
    Iface *ifc = iface_behind(sock);
    if (ifc == nullptr)
        return reply_fail;
    return c->on_iface(*ifc, args, from);
}
