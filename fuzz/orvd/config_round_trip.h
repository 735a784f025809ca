// orvd-sim's configuration saved and read back, for the fuzz targets that
// check it keeps every setting.
#pragma once

#include "config_file.h"
#include "daemon_state.h"

#include <cstdio>
#include <cstdlib>
#include <string>

inline bool same_settings(const Iface &a, const Iface &b)
{
    if (a.ap_scan != b.ap_scan || a.networks.size() != b.networks.size())
        return false;
    for (size_t i = 0; i < a.networks.size(); i++)
        if (a.networks[i].vars != b.networks[i].vars ||
            a.networks[i].disabled != b.networks[i].disabled)
            return false;
    return true;
}

// ifc's settings saved to path and read back; aborts unless they come back
// the same.
inline Iface saved_and_loaded(const Iface &ifc, const std::string &path)
{
    Iface saved;
    saved.conf_path = path;
    saved.ap_scan = ifc.ap_scan;
    saved.networks = ifc.networks;
    if (!save_config(saved))
        abort();
    Iface loaded;
    loaded.conf_path = path;
    std::string why;
    if (!load_config(loaded, why)) {
        fprintf(stderr, "saved configuration not read back: %s\n", why.c_str());
        abort();
    }
    if (!same_settings(loaded, saved))
        abort();
    return loaded;
}
