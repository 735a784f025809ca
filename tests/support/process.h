// Test support: run a real program as a child process and collect what it
// printed, and scratch directories that clean up after themselves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kit_test
{

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal number if it was killed
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
    bool timed_out = false;
};

struct ProcessOptions {
    std::string input;              // fed to standard input, which is then closed
    std::vector<std::string> env;   // extra "NAME=value" entries on top of ours
    std::vector<std::string> unset; // names removed from the inherited environment
    std::filesystem::path cwd;      // working directory; empty keeps ours
    double timeout_seconds = 60;    // the child is killed (SIGKILL) after this
};

// Runs argv[0] (searched in PATH when it has no slash) with the given
// arguments and waits for it. Throws std::runtime_error if it cannot start.
ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &opts = {});

// Path of a program built into the kit's bin directory (KIT_BIN_DIR).
std::string kit_bin(std::string_view name);

// argv as it is to be started. In a cross build whose tests run under an
// emulator (KIT_RUNNER, set by kit_gtest), the kit's own programs need that
// emulator too: a program from KIT_BIN_DIR gets it in front. run_process and
// Child call this; code that starts a program another way calls it too.
std::vector<std::string> program_argv(const std::vector<std::string> &argv);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(std::string_view prefix = "kit");
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

// Whole contents of a file as bytes; a file that does not exist reads as
// empty. Throws std::runtime_error, naming the path and the reason, if the
// file exists but cannot be read whole.
std::string read_file(const std::filesystem::path &path);
// Creates or replaces the file with bytes. Throws std::runtime_error, naming
// the path and the reason, if they cannot all be written.
void write_file(const std::filesystem::path &path, std::string_view bytes);

} // namespace kit_test
