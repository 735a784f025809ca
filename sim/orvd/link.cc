/*
 * Models the link of an interface: connecting to and disconnecting from its networks, a fixed
 * neighbourhood of four access points for scans, and the STATUS and PMKSA listings. Connecting and
 * disconnecting change ifc.current and ifc.current_bssid and send a CONNECTED or DISCONNECTED
 * event on the interface's socket, and a connect also records a PMKSA entry for its BSSID. Scan
 * results list only a header until link_scan sets ifc.scanned. Timing values and the PMK lifetime
 * come from setting_value.
 */
#include "link.h"

#include "networks.h"
#include "settings.h"
#include "sockets.h"
#include "text_util.h"

#include <array>
#include <cstdio>

namespace
{

// Fields match the columns of the scan results listing, in the same order.
struct AccessPoint {
    const char *bssid;
    int freq;
    int level;
    const char *flags;
    const char *ssid;
};

// The radio neighbourhood the simulator pretends to see.
constexpr std::array<AccessPoint, 4> neighbourhood = {{
    {"02:00:5e:10:00:01", 2412, -42, "[WPA2-PSK-CCMP][ESS]", "home"},
    {"02:00:5e:10:00:02", 2437, -58, "[WPA2-EAP-CCMP][ESS]", "office"},
    {"02:00:5e:10:00:03", 5180, -67, "[WPA-PSK-TKIP][WPA2-PSK-CCMP][ESS]", "lab-5g"},
    {"02:00:5e:10:00:04", 2462, -81, "[ESS]", "cafe-guest"},
}};

// The BSSID the link uses for a network: its preferred one, an access point
// of the neighbourhood with its SSID, or one made from its id.
std::string bssid_for(const Network &net)
{
    // A bssid of "any" counts as no preference.
    if (const std::string *b = get_network_var(net, "bssid"); b && *b != "any")
        return *b;
    std::string ssid = network_ssid(net);
    for (const auto &ap : neighbourhood)
        if (ssid == ap.ssid)
            return ap.bssid;
    char made[18];
    // Example: id 5 gives "02:00:5e:20:00:05", and id 300 gives "02:00:5e:20:01:2c". The buffer
    // holds the 17 characters and the terminating NUL.
    std::snprintf(made, sizeof made, "02:00:5e:20:%02x:%02x", (net.id >> 8) & 0xff, net.id & 0xff);
    return made;
}

std::string key_mgmt_of(const Network &net)
{
    // With no key_mgmt, a network with a psk shows WPA2-PSK and any other shows NONE. WPA-EAP is
    // tested first, so "WPA-PSK WPA-EAP" shows the EAP name; any other value is shown as written.
    const std::string *k = get_network_var(net, "key_mgmt");
    if (k == nullptr)
        return get_network_var(net, "psk") ? "WPA2-PSK" : "NONE";
    if (k->find("WPA-EAP") != std::string::npos)
        return "WPA2/IEEE 802.1X/EAP";
    if (k->find("WPA-PSK") != std::string::npos)
        return "WPA2-PSK";
    return *k;
}

} // namespace

void link_connect(Iface &ifc, int id)
{
    Network *net = find_network(ifc, id);
    // A missing or disabled network leaves the link as it was and sends no event.
    if (net == nullptr || net->disabled)
        return;
    // Moving to another network first sends a DISCONNECTED event with reason 3. Connecting again
    // to the current id skips that and sends a new CONNECTED event.
    if (ifc.current >= 0 && ifc.current != id)
        link_disconnect(ifc, 3);
    ifc.current = id;
    // Clears a hold left by DISCONNECT.
    ifc.held_down = false;
    ifc.current_bssid = bssid_for(*net);
    pmksa_add(ifc, ifc.current_bssid);
    std::string text = "CTRL-EVENT-CONNECTED - Connection to " + ifc.current_bssid +
                       " completed [id=" + std::to_string(id) +
                       " id_str=" + shown_name(network_id_str(*net)) + "]";
    send_event(ifc.ctrl, text);
}

void link_disconnect(Iface &ifc, int reason)
{
    // Nothing happens while the link is down, so no DISCONNECTED event is sent twice.
    if (ifc.current < 0)
        return;
    // The text is built before current_bssid is cleared, because it names that BSSID.
    std::string text =
        "CTRL-EVENT-DISCONNECTED bssid=" + ifc.current_bssid + " reason=" + std::to_string(reason);
    ifc.current = -1;
    ifc.current_bssid.clear();
    send_event(ifc.ctrl, text);
}

int link_candidate(const Iface &ifc)
{
    // The current network wins if it is still enabled; otherwise the first enabled one in list
    // order; -1 if every network is disabled or the list is empty.
    for (const auto &n : ifc.networks)
        if (n.id == ifc.current && !n.disabled)
            return n.id;
    for (const auto &n : ifc.networks)
        if (!n.disabled)
            return n.id;
    return -1;
}

void link_scan(Iface &ifc)
{
    ifc.scanned = true;
    send_event(ifc.ctrl, "CTRL-EVENT-SCAN-RESULTS ");
}

std::string scan_results_text(const Iface &ifc)
{
    std::string out = "bssid / frequency / signal level / flags / ssid\n";
    // Before any scan, only the header line is returned.
    if (!ifc.scanned)
        return out;
    for (const auto &ap : neighbourhood) {
        char line[160];
        std::snprintf(line, sizeof line, "%s\t%d\t%d\t%s\t%s\n", ap.bssid, ap.freq, ap.level,
                      ap.flags, ap.ssid);
        out += line;
    }
    return out;
}

std::string status_text(const Iface &ifc, bool verbose)
{
    std::string out;
    const Network *net = nullptr;
    // net stays nullptr while the link is down.
    for (const auto &n : ifc.networks)
        if (n.id == ifc.current)
            net = &n;
    if (net != nullptr) {
        out += "bssid=" + ifc.current_bssid + "\n";
        out += "ssid=" + shown_name(network_ssid(*net)) + "\n";
        out += "id=" + std::to_string(net->id) + "\n";
        if (std::string s = network_id_str(*net); !s.empty())
            out += "id_str=" + shown_name(s) + "\n";
        out += "pairwise_cipher=CCMP\ngroup_cipher=CCMP\n";
        out += "key_mgmt=" + key_mgmt_of(*net) + "\n";
        out += "link_state=COMPLETED\n";
    } else {
        // held_down tells a DISCONNECT, shown as DISCONNECTED, apart from a link that simply never
        // came up, shown as INACTIVE.
        out += std::string("link_state=") + (ifc.held_down ? "DISCONNECTED" : "INACTIVE") + "\n";
    }
    if (verbose) {
        // The port counts as up only while connected and not logged off; a logoff shows LOGOFF
        // even while connected.
        bool up = net != nullptr && !ifc.logged_off;
        out += "ifname=" + ifc.name + "\n";
        if (!ifc.driver.empty())
            out += "driver=" + ifc.driver + "\n";
        if (!ifc.bridge.empty())
            out += "bridge_ifname=" + ifc.bridge + "\n";
        out += std::string("Supplicant PAE state=") +
               (ifc.logged_off ? "LOGOFF"
                : up           ? "AUTHENTICATED"
                               : "DISCONNECTED") +
               "\n";
        out += std::string("suppPortStatus=") + (up ? "Authorized" : "Unauthorized") + "\n";
        out += std::string("EAP state=") + (up ? "SUCCESS" : "IDLE") + "\n";
        out += "ap_scan=" + std::to_string(ifc.ap_scan) + "\n";
        out += "debug_level=" + std::to_string(g_debug_level) + "\n";
        out += "heldPeriod=" + std::to_string(setting_value(ifc, "EAPOL::heldPeriod")) + "\n";
        out += "authPeriod=" + std::to_string(setting_value(ifc, "EAPOL::authPeriod")) + "\n";
        out += "startPeriod=" + std::to_string(setting_value(ifc, "EAPOL::startPeriod")) + "\n";
        out += "maxStart=" + std::to_string(setting_value(ifc, "EAPOL::maxStart")) + "\n";
    }
    return out;
}

std::string pmksa_text(const Iface &ifc)
{
    std::string out = "Index / AA / PMKID / expiration (in seconds) / opportunistic\n";
    // Indexes count from 1 in list order, and the opportunistic column is always 0.
    int index = 1;
    for (const auto &e : ifc.pmksa)
        out += std::to_string(index++) + " " + e.bssid + " " + e.pmkid + " " +
               std::to_string(e.lifetime) + " 0\n";
    return out;
}

void pmksa_add(Iface &ifc, const std::string &bssid)
{
    // Keeps one entry per BSSID: the old entry is removed first, so a reconnect moves it to the
    // end of the list.
    std::erase_if(ifc.pmksa, [&](const PmksaEntry &e) { return e.bssid == bssid; });
    // A stable stand-in for the key identifier: made from the BSSID and the
    // interface name, so repeated runs list the same value.
    unsigned long h = 5381;
    // The hash starts at 5381 and does h = h * 33 + c over each byte of the BSSID followed by the
    // interface name.
    for (char c : bssid + ifc.name)
        h = h * 33 + static_cast<unsigned char>(c);
    char pmkid[33];
    // Four values, each masked to 32 bits and printed as 8 hex digits, give the 32 digits; pmkid
    // has room for those and the NUL.
    std::snprintf(pmkid, sizeof pmkid, "%08lx%08lx%08lx%08lx", h & 0xffffffff,
                  (h >> 7) & 0xffffffff, (h * 31) & 0xffffffff, (h * 131) & 0xffffffff);
    // The lifetime is read at the moment of adding, so a later change of the setting does not
    // alter entries already listed.
    ifc.pmksa.push_back({bssid, pmkid, setting_value(ifc, "dot11RSNAConfigPMKLifetime")});
}
