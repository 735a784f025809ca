// Handlers for the session, status and link commands.
#include "command_handlers.h"
#include "link.h"
#include "settings.h"
#include "sockets.h"
#include "text_util.h"

#include <array>

namespace
{

// Handlers that answer the session, status and link commands, each taking a socket or an interface
// plus the argument text and returning the reply text, with reply_ok or reply_fail for commands
// that only act. The status-type handlers only format text through helpers. The link handlers
// change interface flags (logged_off, held_down, ap_scan) or drive link_connect, link_disconnect
// and link_scan. Where an argument is parsed, it is checked with number_in or valid_mac before any
// state changes, so a refused command leaves the state untouched.
struct Capability {
    std::string_view field;
    std::string_view all;    // what the daemon knows
    std::string_view strict; // what the simulated driver really offers
};

// One row per GET_CAPABILITY field: the plain command replies with `all`, and with the word strict
// it replies with `strict`. For example, "pairwise" gives "CCMP TKIP NONE" while "pairwise strict"
// gives "CCMP TKIP".
constexpr std::array<Capability, 6> capabilities = {{
    {"eap", "MD5 TLS MSCHAPV2 PEAP TTLS GTC OTP LEAP", "MD5 TLS MSCHAPV2 PEAP TTLS GTC OTP"},
    {"pairwise", "CCMP TKIP NONE", "CCMP TKIP"},
    {"group", "CCMP TKIP WEP104 WEP40", "CCMP TKIP"},
    {"key_mgmt", "WPA-PSK WPA-EAP IEEE8021X WPA-NONE NONE", "WPA-PSK WPA-EAP IEEE8021X NONE"},
    {"proto", "RSN WPA", "RSN WPA"},
    {"auth_alg", "OPEN SHARED LEAP", "OPEN SHARED"},
}};

// Parses a small decimal argument within [min, max].
bool number_in(std::string_view s, int min, int max, int &out)
{
    // The range check runs only after a successful parse, so LEVEL 7 parses but still fails
    // against max 5.
    return parse_number(s, out) && out >= min && out <= max;
}

} // namespace

std::string cmd_ping(CtrlSocket &, std::string_view, const PeerAddr &)
{
    return "PONG\n";
}

std::string cmd_attach(CtrlSocket &sock, std::string_view, const PeerAddr &from)
{
    attach_client(sock, from);
    return reply_ok;
}

std::string cmd_detach(CtrlSocket &sock, std::string_view, const PeerAddr &from)
{
    return detach_client(sock, from) ? reply_ok : reply_fail;
}

std::string cmd_status(Iface &ifc, std::string_view, const PeerAddr &)
{
    return status_text(ifc, false);
}

std::string cmd_status_verbose(Iface &ifc, std::string_view, const PeerAddr &)
{
    return status_text(ifc, true);
}

std::string cmd_mib(Iface &ifc, std::string_view, const PeerAddr &)
{
    return mib_text(ifc);
}

std::string cmd_level(CtrlSocket &, std::string_view args, const PeerAddr &)
{
    int level = 0;
    if (!number_in(args, 0, 5, level))
        return reply_fail;
    // A process-wide global, not a property of the interface or socket that asked.
    g_debug_level = level;
    return reply_ok;
}

std::string cmd_set(Iface &ifc, std::string_view args, const PeerAddr &)
{
    // The first word names the setting and the rest is its value; set_setting alone decides
    // whether both are acceptable.
    auto [name, value] = split_word(args);
    return set_setting(ifc, name, value) ? reply_ok : reply_fail;
}

std::string cmd_logon(Iface &ifc, std::string_view, const PeerAddr &)
{
    // Only the flag changes here; the link is left as it is.
    ifc.logged_off = false;
    return reply_ok;
}

std::string cmd_logoff(Iface &ifc, std::string_view, const PeerAddr &)
{
    ifc.logged_off = true;
    return reply_ok;
}

std::string cmd_pmksa(Iface &ifc, std::string_view, const PeerAddr &)
{
    return pmksa_text(ifc);
}

std::string cmd_reassociate(Iface &ifc, std::string_view, const PeerAddr &)
{
    // held_down, which DISCONNECT sets, is left as it is; only SELECT_NETWORK clears it.
    int id = link_candidate(ifc);
    if (id < 0)
        return reply_fail;
    link_connect(ifc, id);
    return reply_ok;
}

std::string cmd_preauth(Iface &ifc, std::string_view args, const PeerAddr &)
{
    if (!valid_mac(args))
        return reply_fail;
    // No link change: only a cache entry for that BSSID is recorded, replacing any older one.
    pmksa_add(ifc, std::string(args));
    return reply_ok;
}

std::string cmd_disconnect(Iface &ifc, std::string_view, const PeerAddr &)
{
    // Setting held_down before dropping the link stops RECONFIGURE from bringing the link back up
    // on its own.
    ifc.held_down = true;
    link_disconnect(ifc, 3);
    return reply_ok;
}

std::string cmd_scan(Iface &ifc, std::string_view, const PeerAddr &)
{
    link_scan(ifc);
    return reply_ok;
}

std::string cmd_scan_results(Iface &ifc, std::string_view, const PeerAddr &)
{
    return scan_results_text(ifc);
}

std::string cmd_get_capability(Iface &, std::string_view args, const PeerAddr &)
{
    auto [field, rest] = split_word(args);
    // The second word may be absent or exactly "strict"; anything else fails, and so does an
    // unknown field.
    bool strict = rest == "strict";
    if (!strict && !rest.empty())
        return reply_fail;
    for (const auto &c : capabilities)
        if (c.field == field)
            return std::string(strict ? c.strict : c.all) + "\n";
    return reply_fail;
}

std::string cmd_ap_scan(Iface &ifc, std::string_view args, const PeerAddr &)
{
    int v = 0;
    if (!number_in(args, 0, 2, v))
        return reply_fail;
    // Only values 0 to 2 are stored, and nothing else reacts to the change here.
    ifc.ap_scan = v;
    return reply_ok;
}

std::string cmd_stakey_request(Iface &ifc, std::string_view args, const PeerAddr &)
{
    // Nothing is sent or stored: OK only means a valid MAC was given while a network is current.
    return valid_mac(args) && ifc.current >= 0 ? reply_ok : reply_fail;
}

std::string cmd_stkstart(Iface &ifc, std::string_view args, const PeerAddr &)
{
    return valid_mac(args) && ifc.current >= 0 ? reply_ok : reply_fail;
}

std::string cmd_terminate(CtrlSocket &, std::string_view, const PeerAddr &)
{
    // The reply still goes out. The serve loop stops once it sees the flag, and shut_down then
    // announces "terminate requested" to every attached client.
    g_exit_requested = true;
    return reply_ok;
}
