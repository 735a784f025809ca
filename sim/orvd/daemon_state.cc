/*
 * Defines the process-wide options and the interface list, and looks up an interface by its name.
 */
#include "daemon_state.h"

std::string g_socket_dir = "/var/run/orvd";
bool g_echo = false;
bool g_quit_on_eof = false;
int g_debug_level = 2;
bool g_exit_requested = false;
std::vector<std::unique_ptr<Iface>> g_ifaces;

Iface *find_iface(std::string_view name)
{
    for (auto &i : g_ifaces)
        if (i->name == name)
            return i.get();
    return nullptr;
}
