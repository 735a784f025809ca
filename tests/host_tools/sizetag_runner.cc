/*
 * Helpers for tests that run the program named by SIZETAG_PROGRAM and check what it leaves behind.
 * They build its command line, optionally behind the emulator in SIZETAG_EMULATOR, and run it in a
 * given directory with given input and time-out. They also adapt expected text to a Windows build,
 * build the 4-byte length prefix, and snapshot a directory tree so a before/after pair can be
 * diffed. Every path that needs the program goes through program(), which throws if the variable
 * is unset or empty.
 */
#include "sizetag_runner.h"

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sizetag_test
{
namespace
{

std::string env_or_empty(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string program()
{
    std::string path = env_or_empty("SIZETAG_PROGRAM");
    if (path.empty())
        throw std::runtime_error("SIZETAG_PROGRAM is not set");
    return path;
}

// Directory and link markers are shown as they are; any other content, "<fifo>" included, is shown
// only by its length, so reports never print file bodies.
std::string describe(std::string_view content)
{
    if (content == "<dir>" || content.starts_with("-> "))
        return std::string(content);
    return std::to_string(content.size()) + " bytes";
}

} // namespace

bool windows_target()
{
    return program().ends_with(".exe");
}

std::vector<std::string> sizetag_command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    // A non-empty SIZETAG_EMULATOR becomes argv[0], and the program becomes its first argument.
    if (std::string emulator = env_or_empty("SIZETAG_EMULATOR"); !emulator.empty())
        argv.push_back(emulator);
    argv.push_back(program());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

kit_test::ProcessResult run_sizetag(const std::vector<std::string> &args,
                                    const std::filesystem::path &cwd, std::string_view input,
                                    double timeout_seconds)
{
    kit_test::ProcessOptions opts;
    opts.cwd = cwd;
    opts.input = std::string(input);
    opts.timeout_seconds = timeout_seconds;
    return kit_test::run_process(sizetag_command(args), opts);
}

std::string as_printed(std::string_view text)
{
    if (!windows_target())
        return std::string(text);
    std::string out;
    // Each "\n" becomes "\r\n", e.g. "Interrupted!\n" turns into "Interrupted!\r\n", for
    // comparison with a Windows build's output.
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string length_prefix(std::uint32_t length)
{
    // Least significant byte first: 70005 (0x11175) gives the bytes 0x75 0x11 0x01 0x00.
    return {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
            static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
}

std::string image_of(std::string_view payload)
{
    // Sizes of 4 GiB or more wrap modulo 2^32 in this cast.
    return length_prefix(static_cast<std::uint32_t>(payload.size())).append(payload);
}

Tree snapshot(const std::filesystem::path &dir)
{
    namespace fs = std::filesystem;
    Tree tree;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(entry.path(), dir).generic_string();
        // Links are tested before directories because is_directory follows links; a link to a
        // directory is recorded as a link.
        if (entry.is_symlink())
            tree[name] = "-> " + fs::read_symlink(entry.path()).generic_string();
        else if (entry.is_directory())
            tree[name] = "<dir>";
        else if (entry.is_fifo())
            tree[name] = "<fifo>";
        else
            tree[name] = kit_test::read_file(entry.path());
    }
    return tree;
}

std::string tree_differences(const Tree &expected, const Tree &actual)
{
    std::string report;
    for (const auto &[name, content] : expected) {
        auto found = actual.find(name);
        if (found == actual.end())
            report += name + ": missing, expected " + describe(content) + "\n";
        else if (found->second != content)
            report += name + ": " + describe(found->second) + " differ from the expected " +
                      describe(content) + "\n";
    }
    // This second pass finds names present only in actual; an empty report means the trees match.
    for (const auto &[name, content] : actual)
        if (!expected.contains(name))
            report += name + ": unexpected, " + describe(content) + "\n";
    return report;
}

void make_sparse_file(const std::filesystem::path &path, std::uint64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ftruncate sets the size without writing data; the descriptor is closed before any throw.
    bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized)
        throw std::runtime_error("cannot make sparse file " + path.string());
}

} // namespace sizetag_test
