// Pieces shared by the ways tests start programs: a pipe that closes itself,
// the child's environment, and argument lists in the form exec takes.
#pragma once

#include <string>
#include <vector>

namespace kit_test
{

// Both ends close-on-exec; each end closes when the object goes away unless
// it was closed (or taken) before. Throws std::runtime_error if there is none.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void close_end(int i);
    // Hands an end over to the caller, who closes it from then on.
    int take_end(int i);
};

// Our environment without the names in unset or set in extra, then the
// "NAME=value" entries of extra.
std::vector<std::string> child_environment(const std::vector<std::string> &extra,
                                           const std::vector<std::string> &unset = {});

// Pointers into v's strings, ended by a null pointer, as exec takes them;
// valid while v is unchanged.
std::vector<char *> c_strings(std::vector<std::string> &v);

} // namespace kit_test
