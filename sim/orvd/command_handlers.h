// Handlers of the control command table, grouped by the file that holds them.
// A socket handler serves the session and the process on any socket; an
// interface handler works on the model of the interface the command is for.
// Each gets the text after the command word (and its blank) and the sender's
// address, and returns the reply text.
#pragma once

#include "daemon_state.h"

#include <string>
#include <string_view>

inline const std::string reply_ok = "OK\n";
inline const std::string reply_fail = "FAIL\n";

using SocketHandler = std::string (*)(CtrlSocket &sock, std::string_view args,
                                      const PeerAddr &from);
using IfaceHandler = std::string (*)(Iface &ifc, std::string_view args, const PeerAddr &from);

// link_commands.cc: session, status and link
std::string cmd_ping(CtrlSocket &, std::string_view, const PeerAddr &);
std::string cmd_attach(CtrlSocket &, std::string_view, const PeerAddr &);
std::string cmd_detach(CtrlSocket &, std::string_view, const PeerAddr &);
std::string cmd_status(Iface &, std::string_view, const PeerAddr &);
std::string cmd_status_verbose(Iface &, std::string_view, const PeerAddr &);
std::string cmd_mib(Iface &, std::string_view, const PeerAddr &);
std::string cmd_level(CtrlSocket &, std::string_view, const PeerAddr &);
std::string cmd_set(Iface &, std::string_view, const PeerAddr &);
std::string cmd_logon(Iface &, std::string_view, const PeerAddr &);
std::string cmd_logoff(Iface &, std::string_view, const PeerAddr &);
std::string cmd_pmksa(Iface &, std::string_view, const PeerAddr &);
std::string cmd_reassociate(Iface &, std::string_view, const PeerAddr &);
std::string cmd_preauth(Iface &, std::string_view, const PeerAddr &);
std::string cmd_disconnect(Iface &, std::string_view, const PeerAddr &);
std::string cmd_scan(Iface &, std::string_view, const PeerAddr &);
std::string cmd_scan_results(Iface &, std::string_view, const PeerAddr &);
std::string cmd_get_capability(Iface &, std::string_view, const PeerAddr &);
std::string cmd_ap_scan(Iface &, std::string_view, const PeerAddr &);
std::string cmd_stakey_request(Iface &, std::string_view, const PeerAddr &);
std::string cmd_stkstart(Iface &, std::string_view, const PeerAddr &);
std::string cmd_terminate(CtrlSocket &, std::string_view, const PeerAddr &);

// network_commands.cc: the network list and its configuration file
std::string cmd_list_networks(Iface &, std::string_view, const PeerAddr &);
std::string cmd_select_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_enable_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_disable_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_add_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_remove_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_set_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_get_network(Iface &, std::string_view, const PeerAddr &);
std::string cmd_bssid(Iface &, std::string_view, const PeerAddr &);
std::string cmd_ctrl_rsp(Iface &, std::string_view, const PeerAddr &);
std::string cmd_save_config(Iface &, std::string_view, const PeerAddr &);
std::string cmd_reconfigure(Iface &, std::string_view, const PeerAddr &);

// iface_commands.cc: interfaces
std::string cmd_interfaces(CtrlSocket &, std::string_view, const PeerAddr &);
std::string cmd_interface_add(CtrlSocket &, std::string_view, const PeerAddr &);
std::string cmd_interface_remove(CtrlSocket &, std::string_view, const PeerAddr &);
