/*
 * Resets the host kernel first, since the reset clears every setting, then arms the options' write
 * counter, power cut, map failure and taken major.
 */
#include "host_boot.h"

#include "kernel_host.h"

void host_boot(NorChip &chip, const SimOptions &opts, uint64_t *write_counter,
               std::function<void()> lost)
{
    host_reset(&chip);
    if (write_counter)
        host_count_writes_in(write_counter);
    if (opts.power_cut)
        host_set_power_cut(opts.power_cut, power_cut_seed(opts), std::move(lost));
    host_set_map_fails(opts.map_fails);
    if (opts.major_taken)
        host_set_major_taken();
}
