// Runs flashkm-sim as a real process, and spells out the bus cycles the
// module's command sequences should produce, as `cycles` prints them.
#pragma once

#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline kit_test::ProcessResult run_sim(const std::vector<std::string> &options,
                                       std::string_view script)
{
    std::vector<std::string> argv{kit_test::kit_bin("flashkm-sim")};
    argv.insert(argv.end(), options.begin(), options.end());
    kit_test::ProcessOptions opts;
    opts.input = script;
    return kit_test::run_process(argv, opts);
}

// Standard output of a script that must run through cleanly.
inline std::string sim(const std::vector<std::string> &options, std::string_view script)
{
    const auto r = run_sim(options, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

inline std::string cycle(uint32_t word, uint16_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, " %x=%x", unsigned(word), unsigned(value));
    return text;
}

inline std::string unlock_cycles()
{
    return cycle(0x555, 0xAAAA) + cycle(0x2AA, 0x5555);
}

inline std::string program_cycles(uint32_t address, uint16_t data)
{
    return unlock_cycles() + cycle(0x555, 0xA0A0) + cycle(address / 2, data);
}

inline std::string erase_cycles(uint32_t address)
{
    return unlock_cycles() + cycle(0x555, 0x8080) + unlock_cycles() + cycle(address / 2, 0x3030);
}

inline std::string chip_erase_cycles()
{
    return unlock_cycles() + cycle(0x555, 0x8080) + unlock_cycles() + cycle(0x555, 0x1010);
}

// Identification, then the CFI query, then back to the array.
inline std::string sizing_cycles()
{
    return cycle(0, 0xFFFF) + cycle(0, 0x9090) + cycle(0, 0xFFFF) + cycle(0, 0xF0F0) +
           cycle(0, 0xFFFF) + cycle(0x55, 0x9898) + cycle(0, 0xF0F0) + cycle(0, 0xFFFF);
}

// The `cycles` line for a run of sequences, each given by its cycle text.
inline std::string cycles_line(const std::vector<std::string> &sequences)
{
    std::string all;
    for (const auto &s : sequences)
        all += s;
    size_t count = 0;
    for (char c : all)
        count += c == '=';
    return "cycles " + std::to_string(count) + all + "\n";
}

// What a normal load of an AMD chip logs.
inline std::string amd_load_log(int megabytes)
{
    return "log \"\\nAMD NOR flash found\\nNOR Flash (AMD) size: " + std::to_string(megabytes) +
           " MB total\\n\"\n";
}

// Output of @script run on a freshly loaded module, with the load's own
// lines and counters already taken.
inline std::string sim_loaded(const std::vector<std::string> &options, std::string_view script)
{
    std::string out = sim(options, "load\nlog\ncycles\nreads\nwaits\n" + std::string(script));
    EXPECT_TRUE(out.starts_with("load = 0\n")) << out;
    for (int line = 0; line < 5; ++line)
        out.erase(0, out.find('\n') + 1);
    return out;
}
