// flash-steps: the board steps of flash_steps.h on a PC, each norflash
// started through PREFIX (flashkm-sim's device mode and its options).
#include "flash_steps.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: flash-steps STEPS NORFLASH [PREFIX...]\n", stderr);
        return 2;
    }
    const std::vector<std::string> prefix(argv + 3, argv + argc);
    return run_steps(argv[1], prefix, argv[2]) == 0 ? 0 : 1;
}
