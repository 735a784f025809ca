// A boot of the host kernel around @chip as flashkm-sim's options set it:
// the load's faults and the power cut, which runs @lost. Both flashkm-sim's
// script mode and device mode start this way.
#pragma once

#include "sim_options.h"

#include <cstdint>
#include <functional>

// @write_counter: where write cycles are counted (device mode shares one
// between processes); null for the host's own.
void host_boot(NorChip &chip, const SimOptions &opts, uint64_t *write_counter,
               std::function<void()> lost);
