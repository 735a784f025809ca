#include "ifaces.h"

#include "config_file.h"
#include "sockets.h"

#include <algorithm>
#include <cstdio>

namespace
{

std::vector<std::string> doomed;
bool away = false;

} // namespace

bool valid_iface_name(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c != '/' && static_cast<unsigned char>(c) > 0x20 &&
               static_cast<unsigned char>(c) < 0x7f;
    });
}

Iface *add_iface(const std::string &name, const std::string &sock_path,
                 const std::string &conf_path, std::string &why)
{
    if (!valid_iface_name(name)) {
        why = "bad interface name '" + name + "'";
        return nullptr;
    }
    if (find_iface(name) != nullptr) {
        why = "interface '" + name + "' exists already";
        return nullptr;
    }
    auto ifc = std::make_unique<Iface>();
    ifc->name = name;
    ifc->sock_path = sock_path;
    ifc->conf_path = conf_path;
    if (!conf_path.empty() && !load_config(*ifc, why))
        return nullptr;
    if (!away && open_ctrl_socket(*ifc) != 0) {
        why = "cannot bind " + sock_path;
        return nullptr;
    }
    g_ifaces.push_back(std::move(ifc));
    return g_ifaces.back().get();
}

bool add_global_socket(const std::string &path)
{
    auto g = std::make_unique<Iface>();
    g->global = true;
    g->sock_path = path;
    if (open_ctrl_socket(*g) != 0)
        return false;
    g_global = std::move(g);
    return true;
}

void remove_iface_later(Iface &ifc)
{
    doomed.push_back(ifc.name);
}

void finish_iface_removals()
{
    for (const auto &name : doomed) {
        Iface *ifc = find_iface(name);
        if (ifc == nullptr)
            continue;
        send_event_here(*ifc, "CTRL-EVENT-TERMINATING - interface removed");
        close_ctrl_socket(*ifc);
        std::erase_if(g_ifaces, [&](const std::unique_ptr<Iface> &p) { return p.get() == ifc; });
    }
    doomed.clear();
}

void take_all_away()
{
    close_all_sockets();
    away = true;
}

bool bring_all_back()
{
    bool ok = true;
    for (auto &i : g_ifaces)
        if (i->fd < 0 && open_ctrl_socket(*i) != 0)
            ok = false;
    if (g_global && g_global->fd < 0 && open_ctrl_socket(*g_global) != 0)
        ok = false;
    away = false;
    return ok;
}

bool sockets_away()
{
    return away;
}

void close_all_sockets()
{
    for (auto &i : g_ifaces)
        close_ctrl_socket(*i);
    if (g_global)
        close_ctrl_socket(*g_global);
}
