// Process-wide state of orvd-sim: the control sockets, the clients attached to
// them, and behind every interface socket a small model of a supplicant (its
// network list, link and settings).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <utility>
#include <vector>

// The address a datagram came from, kept as received so that the reply goes
// back to exactly that address (abstract and path addresses alike).
struct PeerAddr {
    sockaddr_un addr{};
    socklen_t len = 0;
};

bool same_peer(const PeerAddr &a, const PeerAddr &b);

// One configured network. Values are kept exactly as written (strings with
// their double quotes), in the order they were first set.
struct Network {
    int id = 0;
    bool disabled = false;
    std::vector<std::pair<std::string, std::string>> vars;
};

struct PmksaEntry {
    std::string bssid;
    std::string pmkid; // 32 hex digits
    int lifetime = 0;
};

// A control socket: one per interface, plus the optional global one.
struct Iface {
    std::string name; // interface name; empty for the global socket
    std::string sock_path;
    std::string conf_path; // configuration file; empty when none was given
    std::string driver, driver_param, bridge;
    bool global = false;
    int fd = -1; // -1 while the socket is away
    std::vector<PeerAddr> attached;

    // Supplicant model (unused on the global socket).
    std::vector<Network> networks;
    int next_id = 0;
    int ap_scan = 1;
    int current = -1; // id of the connected network, -1 while down
    std::string current_bssid;
    bool held_down = false; // after DISCONNECT: stay down until REASSOCIATE
    bool logged_off = false;
    bool scanned = false;
    std::vector<PmksaEntry> pmksa;
    std::vector<std::pair<std::string, int>> settings; // SET variables, MIB values
};

// Options and process-wide flags.
extern std::string g_socket_dir;
extern bool g_echo;                                  // -e: log received commands on standard output
extern bool g_quit_on_eof;                           // -q: end when standard input is closed
extern int g_debug_level;                            // LEVEL
extern bool g_exit_requested;                        // TERMINATE, steering quit, SIGINT/SIGTERM
extern std::vector<std::unique_ptr<Iface>> g_ifaces; // interface sockets, in creation order
extern std::unique_ptr<Iface> g_global;              // the -g socket, or none

// The interface with that name, or nullptr.
Iface *find_iface(std::string_view name);
