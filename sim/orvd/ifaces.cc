/*
 * Keeps the set of control sockets: one per interface in g_ifaces and the global socket in
 * g_global, with lookups from descriptors, labels and sockets back to them. Removal takes two
 * steps: remove_iface_later unlinks the socket file and records the name, and
 * finish_iface_removals later closes the socket and drops the interface. While the away flag set
 * by take_all_away is on, add_iface binds nothing, and bring_all_back binds every socket that is
 * closed. Directories made by ensure_dir are recorded for remove_made_dirs.
 */
#include "ifaces.h"

#include "config_file.h"
#include "sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Names, not pointers: finish_iface_removals looks each one up again and skips one already gone,
// so a name recorded twice does no harm.
std::vector<std::string> doomed;
std::vector<std::string> made_dirs;
bool away = false;

} // namespace

bool valid_iface_name(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // Refuses blanks, control characters, DEL and every byte from 0x80 up.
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
    // The interface stays in a local unique_ptr until every step succeeds, and an early return
    // frees it; only then is it added to g_ifaces.
    auto ifc = std::make_unique<Iface>();
    ifc->name = name;
    ifc->ctrl.label = name;
    ifc->ctrl.path = sock_path;
    ifc->conf_path = conf_path;
    if (!conf_path.empty() && !load_config(*ifc, why))
        return nullptr;
    // "/var/run/orvd/wlan0" gives "/var/run/orvd". A path with no '/' gives the whole path back
    // (rfind returns npos), and "/wlan0" gives an empty string; both skip the directory step.
    std::string sock_dir = sock_path.substr(0, sock_path.rfind('/'));
    if (!sock_dir.empty() && sock_dir != sock_path && !ensure_dir(sock_dir)) {
        why = "no directory " + sock_dir;
        return nullptr;
    }
    // While everything is taken away, the new socket is left unbound.
    if (!away && open_ctrl_socket(ifc->ctrl) != 0) {
        why = "cannot bind " + sock_path;
        return nullptr;
    }
    g_ifaces.push_back(std::move(ifc));
    return g_ifaces.back().get();
}

bool add_global_socket(const std::string &path)
{
    auto g = std::make_unique<CtrlSocket>();
    g->label = "@global";
    g->path = path;
    if (open_ctrl_socket(*g) != 0)
        return false;
    g_global = std::move(g);
    return true;
}

std::vector<CtrlSocket *> all_sockets()
{
    std::vector<CtrlSocket *> out;
    for (auto &i : g_ifaces)
        out.push_back(&i->ctrl);
    if (g_global)
        out.push_back(g_global.get());
    return out;
}

CtrlSocket *socket_by_fd(int fd)
{
    for (CtrlSocket *s : all_sockets())
        if (s->fd == fd)
            return s;
    return nullptr;
}

CtrlSocket *socket_by_label(std::string_view label)
{
    // The global label first: an interface may well be called "@global" too.
    if (g_global && g_global->label == label)
        return g_global.get();
    Iface *ifc = find_iface(label);
    return ifc == nullptr ? nullptr : &ifc->ctrl;
}

Iface *iface_behind(const CtrlSocket &sock)
{
    // The global socket stands for the first interface, or for none if the list is empty.
    if (&sock == g_global.get())
        return g_ifaces.empty() ? nullptr : g_ifaces.front().get();
    for (auto &i : g_ifaces)
        if (&i->ctrl == &sock)
            return i.get();
    return nullptr;
}

void send_event_everywhere(std::string_view text)
{
    for (CtrlSocket *s : all_sockets())
        send_event_here(*s, text);
}

void remove_iface_later(Iface &ifc)
{
    // The name goes at once, so whoever got the reply finds it gone; the
    // socket itself stays open until the reply is out.
    if (ifc.ctrl.fd >= 0)
        unlink(ifc.ctrl.path.c_str());
    doomed.push_back(ifc.name);
}

void finish_iface_removals()
{
    for (const auto &name : doomed) {
        Iface *ifc = find_iface(name);
        if (ifc == nullptr)
            continue;
        // The event goes out before the socket is closed, so its attached clients hear of the
        // removal.
        send_event_here(ifc->ctrl, "CTRL-EVENT-TERMINATING - interface removed");
        close_ctrl_socket(ifc->ctrl);
        // Erasing destroys the Iface, so ifc must not be used after this line.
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
    // Only closed sockets are bound again; one failure does not stop the others from being tried.
    for (CtrlSocket *s : all_sockets())
        if (s->fd < 0 && open_ctrl_socket(*s) != 0)
            ok = false;
    away = false;
    return ok;
}

void close_all_sockets()
{
    for (CtrlSocket *s : all_sockets())
        close_ctrl_socket(*s);
}

bool ensure_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0) {
        // Only directories this call made are recorded, so remove_made_dirs never touches one that
        // already existed.
        made_dirs.push_back(path);
        return true;
    }
    struct stat st {
    };
    // An existing directory is fine. A path that exists but is not a directory is reported as
    // ENOTDIR rather than EEXIST.
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    std::fprintf(stderr, "orvd-sim: directory %s: %s\n", path.c_str(),
                 std::strerror(errno == EEXIST ? ENOTDIR : errno));
    return false;
}

void remove_made_dirs()
{
    // Deepest first; one that still holds something stays.
    for (auto it = made_dirs.rbegin(); it != made_dirs.rend(); ++it)
        rmdir(it->c_str());
    made_dirs.clear();
}
