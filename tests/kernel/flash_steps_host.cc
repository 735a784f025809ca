// flash-steps: the board steps of flash_steps.h on a PC, each norflash
// started through PREFIX (flashkm-sim's device mode and its options, up to
// and with its "--").
#include "flash_steps.h"

#include <algorithm>
#include <cstdio>

namespace
{

// The older module is device mode's --bare-only.
bool load_module(const std::string &name, std::vector<std::string> &prefix)
{
    const auto end = std::find(prefix.begin(), prefix.end(), "--");
    if (end == prefix.end() || (name != "older" && name != "current"))
        return false;
    const auto older = std::find(prefix.begin(), end, "--bare-only");
    if (name == "older" && older == end)
        prefix.insert(end, "--bare-only");
    else if (name == "current" && older != end)
        prefix.erase(older);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: flash-steps STEPS NORFLASH [PREFIX...]\n", stderr);
        return 2;
    }
    return run_steps(argv[1], {argv + 3, argv + argc}, argv[2], load_module) == 0 ? 0 : 1;
}
