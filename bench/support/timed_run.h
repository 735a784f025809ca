// Runs a program once with its standard output captured and times it, with
// as little of our own work around it as possible, for benchmarks that set
// two programs side by side.
#pragma once

#include <string>
#include <vector>

namespace kit_bench
{

struct Timed {
    bool ok = false;        // started and ended with status 0
    double seconds = 0;     // wall-clock, from before the start to after the end
    double cpu_seconds = 0; // user and system time of the child
    std::string out;        // its standard output
};

// argv[0] is searched in PATH when it has no slash.
Timed timed_run(const std::vector<std::string> &argv);

double median(std::vector<double> v);

} // namespace kit_bench
