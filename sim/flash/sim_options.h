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
    bool size_given = false;
    std::string script;           // empty: standard input
    uint64_t power_cut = 0;       // the write cycle after which the power fails; 0: never
    std::optional<uint64_t> seed; // of what a cut operation leaves; default power_cut

    // Device mode: PROGRAM runs with the node wired to the module.
    std::string image; // the chip's contents; empty: script mode
    std::string node = "/dev/flash_ctl";
    std::string log;                   // kernel log, appended; empty: nowhere
    std::string stats;                 // ioctl calls and busy time, written at the end
    bool bare_only = false;            // answer the encoded numbers 0, as an older module
    bool sync_image = false;           // each finished program or erase synced to the image
    std::vector<std::string> program;  // PROGRAM [ARG...]
    std::vector<std::string> settings; // the option words, for the preloaded library
};

// The options in @args (program name not included), or empty with the
// reason in @error.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string> &args,
                                            std::string &error);

// Whether @opts make sense together (device options need --image, which
// needs a program); the reason in @error if not.
bool check_sim_options(const SimOptions &opts, std::string &error);

// The seed of a power cut's part-done operation.
inline uint64_t power_cut_seed(const SimOptions &opts)
{
    return opts.seed.value_or(opts.power_cut);
}

// What flashkm-sim says after power cut @cut, which interrupted @what
// (chip_cut_text) or no operation.
std::string power_cut_line(uint64_t cut, const std::string &what);

extern const char sim_usage[];
