// Handlers for listing, adding and removing interfaces.
#include "command_handlers.h"
#include "ifaces.h"

#include <cstdio>

std::string cmd_interfaces(CtrlSocket &, std::string_view, const PeerAddr &)
{
    std::string out;
    for (const auto &i : g_ifaces)
        out += i->name + "\n";
    return out;
}

std::string cmd_interface_add(CtrlSocket &, std::string_view args, const PeerAddr &)
{
    // ifname \t confname \t driver \t ctrl_interface \t driver_param \t bridge_name
    std::string field[6];
    size_t start = 0;
    for (auto &f : field) {
        size_t tab = args.find('\t', start);
        f = args.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    std::string dir = field[3].empty() ? g_socket_dir : field[3];
    // A ctrl_interface of the form "DIR=/run/x GROUP=y" keeps only "/run/x"; an empty field falls
    // back to g_socket_dir.
    if (dir.starts_with("DIR="))
        dir = dir.substr(4, dir.find(' ') == std::string::npos ? std::string::npos
                                                               : dir.find(' ') - 4);
    std::string why;
    // The socket goes at dir/ifname. An empty confname makes add_iface read no configuration.
    Iface *ifc = add_iface(field[0], dir + "/" + field[0], field[1], why);
    if (ifc == nullptr) {
        std::fprintf(stderr, "orvd-sim: INTERFACE_ADD: %s\n", why.c_str());
        return reply_fail;
    }
    ifc->driver = field[2];
    ifc->driver_param = field[4];
    ifc->bridge = field[5];
    return reply_ok;
}

std::string cmd_interface_remove(CtrlSocket &, std::string_view args, const PeerAddr &)
{
    Iface *ifc = find_iface(args);
    if (ifc == nullptr)
        return reply_fail;
    // The reply is OK at once; the socket is closed and the interface dropped only after this
    // reply is out.
    remove_iface_later(*ifc);
    return reply_ok;
}
