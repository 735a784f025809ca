// The board steps of norflash, run alike in the r2d guest (by its /init, on
// the module and QEMU's flash) and on a PC (under flashkm-sim's device
// mode), so that the two runs can be held against each other line by line.
#pragma once

#include <string>
#include <vector>

// Runs the steps in file @steps, one a line, in the current folder:
//   run ARG...            norflash ARG...
//   held ARG... | ARG...  the first norflash stopped at its first progress
//                         line (it holds the lock), the second run; if the
//                         second waits for the lock, the first goes on
//   term FILE ARG...      norflash ARG..., sent SIGTERM once FILE exists
//   watch FILE ARG...     norflash ARG..., its --progress-fd lines shown
//                         as they come, and when FILE appears
//   same FILE FILE        whether the two files are equal
//   sync                  the file system's data onto the disk
//   module NAME           @load_module(NAME, prefix) puts module NAME in
//                         place of the one loaded: "older" (the bare
//                         numbers alone) or "current"
// Blank lines and lines from "#" on are left out. norflash is @norflash
// started through @prefix (none in the guest; flashkm-sim on a PC). Each
// step's results go to standard output as lines beginning "steps: ".
// Returns the number of steps that could not be run.
using LoadModule = bool (*)(const std::string &name, std::vector<std::string> &prefix);
int run_steps(const char *steps, std::vector<std::string> prefix, const std::string &norflash,
              LoadModule load_module);
