// The passphrase must not stay in orvpsk's memory once the key is derived.
// orvpsk is held in its final write (its standard output is a pipe filled to
// the brim), and its writable memory is searched through /proc.
#include "child.h"
#include "process.h"
#include "spawn_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const std::string passphrase = "Wipe-Me-Passphrase-7f3a9c";
const std::string ssid = "Scan-Control-SSID-51d2";

void write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        ASSERT_GT(n, 0) << strerror(errno);
        done += static_cast<size_t>(n);
    }
}

std::string read_exactly(int fd, size_t len)
{
    std::string out(len, '\0');
    size_t done = 0;
    while (done < len) {
        const ssize_t n = read(fd, out.data() + done, len - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

std::string read_to_end(int fd)
{
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// Fills an empty pipe completely, so that the next write to it blocks.
void fill_pipe(int write_fd)
{
    const int capacity = fcntl(write_fd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    write_all(write_fd, std::string(static_cast<size_t>(capacity), '#'));
}

// True once pid sits in a write(2) to its standard output; false if it
// never gets there within the time-out.
bool wait_for_stdout_write(pid_t pid)
{
    const std::string expected = std::to_string(SYS_write) + " 0x1 ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
        std::string line;
        std::getline(f, line);
        if (line.rfind(expected, 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Whether needle occurs in any writable mapping of pid (huge reservations,
// such as a sanitizer's shadow memory, are skipped).
bool memory_holds(pid_t pid, const std::string &needle)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        throw std::runtime_error("cannot open /proc/pid/mem");
    bool found = false;
    std::string line;
    while (!found && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        const uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (end - start > (uint64_t(1) << 30))
            continue;
        // Chunks overlap by the needle's length so that nothing is missed at their seams.
        constexpr uint64_t chunk = 1 << 20;
        std::string buf(chunk + needle.size(), '\0');
        for (uint64_t pos = start; !found && pos < end; pos += chunk) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - pos));
            const ssize_t n = pread(mem, buf.data(), want, static_cast<off_t>(pos));
            if (n > 0 && std::string_view(buf.data(), static_cast<size_t>(n)).find(needle) !=
                             std::string_view::npos)
                found = true;
        }
    }
    close(mem);
    return found;
}

// orvpsk with args, its standard output going to out_fd.
kit_test::Child start_orvpsk(const std::vector<std::string> &args, int out_fd)
{
    std::vector<std::string> argv = {kit_test::kit_bin("orvpsk")};
    argv.insert(argv.end(), args.begin(), args.end());
    return kit_test::Child(argv, {.out_fd = out_fd, .err_fd = STDERR_FILENO});
}

// Checks the held process's memory, then lets it finish and checks its end.
void inspect_and_release(kit_test::Child &orvpsk, kit_test::Pipe &out)
{
    const pid_t pid = orvpsk.pid();
    const bool in_write = wait_for_stdout_write(pid);
    EXPECT_TRUE(in_write) << "orvpsk never reached its final write";
    if (in_write) {
        // The SSID stays in the arguments: finding it shows that the search works.
        EXPECT_TRUE(memory_holds(pid, ssid));
        EXPECT_FALSE(memory_holds(pid, passphrase));
    }
    out.close_end(1);
    const std::string printed = read_to_end(out.fd[0]);
    EXPECT_EQ(orvpsk.wait_exit(60), 0);
    EXPECT_NE(printed.find("network={\n\tssid=\"" + ssid + "\"\n\tpsk="), std::string::npos);
    EXPECT_TRUE(printed.ends_with("\n}\n"));
}

} // namespace

TEST(OrvpskWipe, PassphraseFromTheCommandLineIsWiped)
{
    kit_test::Pipe out;
    fill_pipe(out.fd[1]);
    auto orvpsk = start_orvpsk({ssid, passphrase}, out.fd[1]);
    orvpsk.close_input();
    inspect_and_release(orvpsk, out);
}

TEST(OrvpskWipe, PassphraseFromStandardInputIsWiped)
{
    kit_test::Pipe out;
    auto orvpsk = start_orvpsk({ssid}, out.fd[1]);
    const std::string prompt = "# reading passphrase from stdin\n";
    EXPECT_EQ(read_exactly(out.fd[0], prompt.size()), prompt);
    fill_pipe(out.fd[1]);
    ASSERT_NO_THROW(orvpsk.write(passphrase + "\n"));
    orvpsk.close_input();
    inspect_and_release(orvpsk, out);
}
