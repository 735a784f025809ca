// What the norflash tests and its benchmark share: the counters flashkm-sim
// writes with --stats, and test data.
#pragma once

#include "process.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

// The counters of --stats: "program bare", "erase encoded" and the like,
// "other", "busy", "bus_writes" and "peak_kib".
inline std::map<std::string, uint64_t> read_stats(const std::filesystem::path &path)
{
    std::map<std::string, uint64_t> stats;
    std::istringstream in(kit_test::read_file(path));
    std::string name;
    while (in >> name) {
        if (name == "other" || name == "busy" || name == "bus_writes" || name == "peak_kib") {
            in >> stats[name];
            continue;
        }
        std::string encoded, bare;
        in >> encoded >> stats[name + " encoded"] >> bare >> stats[name + " bare"];
    }
    return stats;
}

// Bytes that differ from word to word and from seed to seed.
inline std::string pattern(size_t bytes, uint32_t seed)
{
    std::string out(bytes, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return out;
}
