// Process-wide state of orvd-sim: the interfaces, each a small model of a
// supplicant (its network list, link and settings) with its control socket.
#pragma once

#include "sockets.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One interface: the supplicant model and the control socket it answers on.
struct Iface {
    std::string name;
    std::string conf_path; // configuration file; empty when none was given
    std::string driver, driver_param, bridge;
    CtrlSocket ctrl;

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
extern std::vector<std::unique_ptr<Iface>> g_ifaces; // in creation order

// The interface with that name, or nullptr.
Iface *find_iface(std::string_view name);
