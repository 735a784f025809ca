// norflash's library in-process on the unchanged module over the host
// kernel layer: a chip model, the module loaded on it, and the seam that
// every call of norflash goes through, counting the calls and able to cut
// them off as a board without power answers none.
#pragma once

#include "flash_ctl.h"
#include "kernel_host.h"
#include "process.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace module_board
{

// The calls the seam lets through before the cut; -1: all.
inline long calls_left = -1;
// An older module: the encoded numbers are answered 0, as one that does
// not know them answers.
inline bool bare_only = false;
// Calls by command number, encoded and bare.
inline std::array<uint64_t, FLASHKM_LAST + 1> encoded_calls{}, bare_calls{};

inline long call(int, unsigned long request, unsigned long arg)
{
    if (calls_left == 0)
        return -1;
    if (calls_left > 0)
        --calls_left;
    const unsigned cmd = unsigned(request);
    if (cmd >= FLASHKM_IOC(0) && cmd <= FLASHKM_IOC(FLASHKM_LAST))
        ++encoded_calls[cmd - FLASHKM_IOC(0)];
    else if (cmd <= FLASHKM_LAST)
        ++bare_calls[cmd];
    if (bare_only && cmd >= FLASHKM_IOC(0) && cmd <= FLASHKM_IOC(FLASHKM_LAST))
        return 0;
    const auto result = host_ioctl(cmd, arg);
    return result ? *result : -1;
}

inline void clear_counts()
{
    encoded_calls = {};
    bare_calls = {};
}

// The chip, its words given as bytes; the module loaded on it.
struct Board {
    NorChip chip;
    kit_test::ScratchDir dir{"norflash-core"};

    explicit Board(const std::string &contents)
    {
        NorConfig config;
        config.size = uint32_t(contents.size());
        chip_init(chip, config);
        for (uint32_t w = 0; w < config.size / 2; ++w)
            chip_poke(chip, w,
                      uint16_t(uint8_t(contents[2 * w]) | uint8_t(contents[2 * w + 1]) << 8));
        boot();
    }
    // A fresh load of the module on the chip as it is.
    void boot()
    {
        host_reset(&chip);
        EXPECT_EQ(host_load(), 0);
        calls_left = -1;
        bare_only = false;
        clear_counts();
    }
    std::string contents() const
    {
        std::string out(chip.array.size() * 2, '\0');
        for (uint32_t w = 0; w < chip.array.size(); ++w) {
            const uint16_t word = chip_peek(chip, w);
            out[2 * w] = char(word);
            out[2 * w + 1] = char(word >> 8);
        }
        return out;
    }
};

} // namespace module_board
