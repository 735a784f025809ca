// Runs one build of sizetag, native or the Windows .exe under an emulator,
// as a real process. Which build is chosen by the environment:
//   SIZETAG_PROGRAM   path of the program (required)
//   SIZETAG_EMULATOR  command that runs it, e.g. wine (optional)
#pragma once

#include "process.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sizetag_test
{

// True for the Windows build, whose console output ends lines with "\r\n".
bool windows_target();

// The command that runs the tool with `args`: emulator, program, arguments.
std::vector<std::string> sizetag_command(const std::vector<std::string> &args);

kit_test::ProcessResult run_sizetag(const std::vector<std::string> &args,
                                    const std::filesystem::path &cwd, std::string_view input = {},
                                    double timeout_seconds = 120);

// The tool's text as the target prints it: "\n" becomes "\r\n" on Windows,
// where standard output is a text-mode stream.
std::string as_printed(std::string_view text);

// The 4-byte prefix for a payload of `length` bytes, least significant byte first.
std::string length_prefix(std::uint32_t length);

// The expected image: the prefix, then the payload.
std::string image_of(std::string_view payload);

// Everything under `dir` by relative path: file contents, "<dir>" for a
// directory, "<fifo>" for a FIFO, "-> target" for a symbolic link.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::filesystem::path &dir);

// Empty when the trees are equal, else one line per path that differs.
std::string tree_differences(const Tree &expected, const Tree &actual);

// A file of `size` bytes that occupies no disk space (a hole).
void make_sparse_file(const std::filesystem::path &path, std::uint64_t size);

} // namespace sizetag_test
