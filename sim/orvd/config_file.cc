#include "config_file.h"

#include "networks.h"
#include "output.h"
#include "text_util.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool load_config(Iface &ifc, std::string &why)
{
    std::ifstream in(ifc.conf_path);
    if (!in) {
        if (errno == ENOENT)
            return true;
        why = ifc.conf_path + ": cannot be read";
        return false;
    }
    std::vector<Network> nets;
    int ap_scan = 1;
    bool in_block = false;
    std::string line;
    for (int lineno = 1; std::getline(in, line); ++lineno) {
        std::string_view l = trim(line);
        auto fail = [&](const char *what) {
            why = ifc.conf_path + ":" + std::to_string(lineno) + ": " + what;
            return false;
        };
        if (l.empty() || l.front() == '#')
            continue;
        if (l == "network={") {
            if (in_block)
                return fail("network block inside a network block");
            in_block = true;
            Network n;
            n.id = static_cast<int>(nets.size());
            nets.push_back(n);
            continue;
        }
        if (l == "}") {
            if (!in_block)
                return fail("'}' outside a network block");
            in_block = false;
            continue;
        }
        size_t eq = l.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return fail("expected name=value");
        std::string_view name = l.substr(0, eq), value = l.substr(eq + 1);
        int n = 0;
        if (!in_block) {
            if (name == "ap_scan") {
                if (!parse_number(value, n) || n > 2)
                    return fail("bad ap_scan value");
                ap_scan = n;
            }
            // Other global settings belong to the real daemon; they are kept
            // out of the model and not an error.
            continue;
        }
        if (name == "disabled") {
            if (!parse_number(value, n) || n > 1)
                return fail("bad disabled value");
            nets.back().disabled = n == 1;
        } else if (!set_network_var(nets.back(), name, value)) {
            return fail("unknown network variable or bad value");
        }
    }
    if (in_block) {
        why = ifc.conf_path + ": network block not closed";
        return false;
    }
    ifc.networks = std::move(nets);
    ifc.next_id = static_cast<int>(ifc.networks.size());
    ifc.ap_scan = ap_scan;
    return true;
}

bool save_config(const Iface &ifc)
{
    if (ifc.conf_path.empty())
        return false;
    std::string text = "# written by orvd-sim\nap_scan=" + std::to_string(ifc.ap_scan) + "\n";
    for (const auto &n : ifc.networks) {
        text += "\nnetwork={\n";
        for (const auto &[k, v] : n.vars)
            text += "\t" + k + "=" + v + "\n";
        if (n.disabled)
            text += "\tdisabled=1\n";
        text += "}\n";
    }
    std::string tmp = ifc.conf_path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), ifc.conf_path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
