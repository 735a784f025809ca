// flashkm-sim's device mode: PROGRAM runs with the flash node wired to the
// module on a chip whose contents live in the image file.
#pragma once

#include "sim_options.h"

// Prepares the image file, runs the program with the device library
// preloaded and returns its exit status (128 + signal when it was killed),
// or 1 after a message when the image or the library is unusable.
int run_device_mode(const SimOptions &opts);
