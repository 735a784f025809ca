// orvd-sim's configuration reader on arbitrary files. A file it refuses
// leaves the interface as it was and is named with the reason; a file it
// takes survives saving: read back, the saved file gives the same settings,
// and saving those again writes the same bytes.
#include "config_round_trip.h"
#include "scratch_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Iface ifc;
    ifc.conf_path = scratch_dir() + "/wlan0.conf";
    write_file(ifc.conf_path, data, size);
    ifc.ap_scan = 2;
    ifc.networks.push_back(Network{7, true, {{"ssid", "\"before\""}}});
    ifc.next_id = 8;
    const Iface before_copy = [&] {
        Iface c;
        c.ap_scan = ifc.ap_scan;
        c.networks = ifc.networks;
        return c;
    }();

    std::string why;
    if (!load_config(ifc, why)) {
        if (!same_settings(ifc, before_copy) || ifc.next_id != 8 ||
            !why.starts_with(ifc.conf_path + ":") || why.size() <= ifc.conf_path.size() + 2)
            abort();
        return 0;
    }
    if (ifc.next_id != static_cast<int>(ifc.networks.size()))
        abort();
    for (size_t i = 0; i < ifc.networks.size(); i++)
        if (ifc.networks[i].id != static_cast<int>(i))
            abort();

    // Saving what was read back writes the same bytes again.
    Iface loaded = saved_and_loaded(ifc, scratch_dir() + "/saved.conf");
    const std::string first = read_file(loaded.conf_path);
    if (!save_config(loaded) || read_file(loaded.conf_path) != first)
        abort();
    return 0;
}
