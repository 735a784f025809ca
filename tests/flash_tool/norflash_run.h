// Runs norflash under flashkm-sim's device mode on an image file.
#pragma once

#include "child.h"
#include "flash_stats.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// flashkm-sim with @sim_options on the chip in @image, running norflash
// with @args and a journal beside the image.
inline std::vector<std::string> norflash_argv(const std::string &image,
                                              const std::vector<std::string> &sim_options,
                                              const std::vector<std::string> &args)
{
    std::vector<std::string> argv{kit_test::kit_bin("flashkm-sim")};
    argv.insert(argv.end(), sim_options.begin(), sim_options.end());
    argv.insert(argv.end(),
                {"--image", image, "--", kit_test::kit_bin("norflash"), "-j", image + ".journal"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A chip image in a scratch folder (erased 1 MiB unless given), and
// norflash run on it.
struct SimChip {
    kit_test::ScratchDir dir{"norflash"};
    std::string image = (dir / "chip.bin").string();
    std::string journal = image + ".journal"; // where norflash_argv puts it

    explicit SimChip(const std::string &contents = std::string(1u << 20, '\xff'))
    {
        kit_test::write_file(image, contents);
    }
    kit_test::ProcessResult run(const std::vector<std::string> &args,
                                const std::vector<std::string> &sim_options = {},
                                const std::string &input = {}) const
    {
        return kit_test::run_process(norflash_argv(image, sim_options, args), {.input = input});
    }
    std::string contents() const { return kit_test::read_file(image); }
};

inline kit_test::ProcessResult norflash(const std::string &image,
                                        const std::vector<std::string> &sim_options,
                                        const std::vector<std::string> &args)
{
    return kit_test::run_process(norflash_argv(image, sim_options, args));
}

// As norflash() without sim options, started by /bin/sh after the shell
// words @first (a limit, a trap), each argument quoted.
inline kit_test::ProcessResult norflash_after(const std::string &first, const std::string &image,
                                              const std::vector<std::string> &args)
{
    std::string command = first + " exec";
    for (const auto &a : norflash_argv(image, {}, args))
        command += " '" + a + "'";
    return kit_test::run_process({"/bin/sh", "-c", command});
}

// IMAGE made from @payload by the kit's sizetag.
inline std::string sizetag_image(const std::filesystem::path &dir, const std::string &payload)
{
    kit_test::write_file(dir / "payload.bin", payload);
    const auto r =
        kit_test::run_process({kit_test::kit_bin("sizetag"), (dir / "payload.bin").string(),
                               (dir / "image.bin").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return (dir / "image.bin").string();
}

// "PERCENT DONE TOTAL" lines of --progress-fd, checked for their form and
// their order; the last one is returned.
inline std::string check_progress_lines(const std::string &text, size_t min_lines)
{
    std::istringstream in(text);
    std::string line, last;
    uint64_t previous_done = 0;
    unsigned previous_percent = 0;
    size_t count = 0;
    while (std::getline(in, line)) {
        unsigned percent = 0;
        unsigned long long done = 0, total = 0;
        char extra = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%u %llu %llu%c", &percent, &done, &total, &extra), 3)
            << line;
        EXPECT_EQ(percent, total ? done * 100 / total : 100) << line;
        EXPECT_GE(done, previous_done) << line;
        EXPECT_GE(percent, previous_percent) << line;
        previous_done = done;
        previous_percent = percent;
        last = line;
        ++count;
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    EXPECT_GE(count, min_lines) << text;
    return last;
}

// The program flashkm-sim started, once it runs.
inline int child_of(int pid)
{
    for (int tries = 0; tries < 5000; ++tries) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
        int child = 0;
        if (in >> child)
            return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Whether process @pid sleeps: norflash does only in a wait (on a stream,
// for the lock).
inline bool sleeps(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

inline bool wait_sleeping(int pid)
{
    for (int tries = 0; tries < 20000; ++tries) {
        if (sleeps(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
