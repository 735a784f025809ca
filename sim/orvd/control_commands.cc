#include "control_commands.h"

#include "command_handlers.h"

namespace
{

enum class Args {
    none,     // the word alone
    required, // the word, a blank, then the arguments
    glued,    // the word runs straight into its arguments (CTRL-RSP-...)
};

struct ControlCommand {
    std::string_view word;
    Args args;
    CommandHandler run;
    bool global; // also served by the global socket itself
};

constexpr ControlCommand control_commands[] = {
    {"PING", Args::none, cmd_ping, true},
    {"ATTACH", Args::none, cmd_attach, true},
    {"DETACH", Args::none, cmd_detach, true},
    {"STATUS", Args::none, cmd_status, false},
    {"STATUS-VERBOSE", Args::none, cmd_status_verbose, false},
    {"MIB", Args::none, cmd_mib, false},
    {"INTERFACES", Args::none, cmd_interfaces, true},
    {"LEVEL", Args::required, cmd_level, true},
    {"SET", Args::required, cmd_set, false},
    {"LOGON", Args::none, cmd_logon, false},
    {"LOGOFF", Args::none, cmd_logoff, false},
    {"PMKSA", Args::none, cmd_pmksa, false},
    {"REASSOCIATE", Args::none, cmd_reassociate, false},
    {"PREAUTH", Args::required, cmd_preauth, false},
    {"CTRL-RSP-", Args::glued, cmd_ctrl_rsp, false},
    {"BSSID", Args::required, cmd_bssid, false},
    {"LIST_NETWORKS", Args::none, cmd_list_networks, false},
    {"SELECT_NETWORK", Args::required, cmd_select_network, false},
    {"ENABLE_NETWORK", Args::required, cmd_enable_network, false},
    {"DISABLE_NETWORK", Args::required, cmd_disable_network, false},
    {"ADD_NETWORK", Args::none, cmd_add_network, false},
    {"REMOVE_NETWORK", Args::required, cmd_remove_network, false},
    {"SET_NETWORK", Args::required, cmd_set_network, false},
    {"GET_NETWORK", Args::required, cmd_get_network, false},
    {"SAVE_CONFIG", Args::none, cmd_save_config, false},
    {"DISCONNECT", Args::none, cmd_disconnect, false},
    {"SCAN", Args::none, cmd_scan, false},
    {"SCAN_RESULTS", Args::none, cmd_scan_results, false},
    {"GET_CAPABILITY", Args::required, cmd_get_capability, false},
    {"RECONFIGURE", Args::none, cmd_reconfigure, false},
    {"TERMINATE", Args::none, cmd_terminate, true},
    {"INTERFACE_ADD", Args::required, cmd_interface_add, true},
    {"INTERFACE_REMOVE", Args::required, cmd_interface_remove, true},
    {"STAKEY-REQUEST", Args::required, cmd_stakey_request, false},
    {"AP_SCAN", Args::required, cmd_ap_scan, false},
    {"STKSTART", Args::required, cmd_stkstart, false},
};

// The table entry for cmd and the text of its arguments, or nullptr.
const ControlCommand *match(std::string_view cmd, std::string_view &args)
{
    for (const auto &c : control_commands) {
        switch (c.args) {
        case Args::none:
            if (cmd == c.word) {
                args = {};
                return &c;
            }
            break;
        case Args::required:
            if (cmd.size() > c.word.size() && cmd.starts_with(c.word) &&
                cmd[c.word.size()] == ' ') {
                args = cmd.substr(c.word.size() + 1);
                return &c;
            }
            break;
        case Args::glued:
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

std::string run_control_command(Iface &ifc, std::string_view cmd, const PeerAddr &from)
{
    std::string_view args;
    const ControlCommand *c = match(cmd, args);
    if (c == nullptr)
        return "UNKNOWN COMMAND\n";
    if (!ifc.global || c->global)
        return c->run(ifc, args, from);
    if (g_ifaces.empty())
        return reply_fail;
    return c->run(*g_ifaces.front(), args, from);
}
