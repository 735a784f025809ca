// The command line of flashkm-sim.
#pragma once

#include "nor_chip.h"

#include <optional>
#include <string>
#include <vector>

struct SimOptions {
    NorConfig chip;
    bool major_taken = false; // another driver holds major 72 at load
    bool map_fails = false;   // mapping the window fails
    bool help = false;
    std::string script; // empty: standard input
};

// The options in @args (program name not included), or empty with the
// reason in @error.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string> &args,
                                            std::string &error);

extern const char sim_usage[];
