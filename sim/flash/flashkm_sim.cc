// flashkm-sim: runs the flashkm module's own source against a NOR chip
// model in the 16 MiB flash window, driven by a script or, in device mode,
// by a program that opens the device node.
#include "device_mode.h"
#include "host_boot.h"
#include "kernel_host.h"
#include "sim_options.h"
#include "sim_script.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    std::string error;
    const auto opts = parse_sim_options(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!opts || !check_sim_options(*opts, error)) {
        std::fprintf(stderr, "flashkm-sim: %s\n%s", error.c_str(), sim_usage);
        return 1;
    }
    if (opts->help) {
        std::fputs(sim_usage, stdout);
        return 0;
    }
    if (!opts->image.empty())
        return run_device_mode(*opts);

    std::FILE *in = stdin;
    if (!opts->script.empty()) {
        in = std::fopen(opts->script.c_str(), "re");
        if (!in) {
            std::fprintf(stderr, "flashkm-sim: %s: %s\n", opts->script.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    static NorChip chip;
    chip_init(chip, opts->chip);
    host_boot(chip, *opts, nullptr, [at = opts->power_cut] {
        // What the script printed so far is kept, as a console would show it.
        std::fflush(stdout);
        std::fputs(power_cut_line(at, chip_cut_text(chip)).c_str(), stderr);
        raise(SIGKILL);
    });
    host_set_fault_hook([](char access, uint64_t offset) {
        std::printf("window fault %c 0x%llx\n", access, static_cast<unsigned long long>(offset));
    });

    const int status = run_script(in, stdout, stderr, chip);
    if (in != stdin)
        std::fclose(in);
    return status;
}
