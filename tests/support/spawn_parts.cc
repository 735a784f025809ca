/*
 * Implements the self-closing pipe and the environment and argument-list helpers; callers build
 * the environment with child_environment, then pass it through c_strings to exec.
 */
#include "spawn_parts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

extern char **environ;

namespace kit_test
{

Pipe::Pipe()
{
    // O_CLOEXEC keeps both ends out of any program started by exec.
    if (pipe2(fd, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
}

Pipe::~Pipe()
{
    close_end(0);
    close_end(1);
}

void Pipe::close_end(int i)
{
    if (fd[i] >= 0)
        close(fd[i]);
    // Resetting to -1 makes a later close_end or the destructor skip this end.
    fd[i] = -1;
}

int Pipe::take_end(int i)
{
    int taken = fd[i];
    fd[i] = -1;
    return taken;
}

std::vector<std::string> child_environment(const std::vector<std::string> &extra,
                                           const std::vector<std::string> &unset)
{
    std::vector<std::string> env;
    // An entry without '=' yields npos from find, so its whole text is the name.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    auto overridden = [&](std::string_view name) {
        for (const auto &u : unset)
            if (u == name)
                return true;
        for (const auto &e : extra)
            if (name_of(e) == name)
                return true;
        return false;
    };
    for (char **e = environ; *e != nullptr; ++e)
        if (!overridden(name_of(*e)))
            env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace kit_test
