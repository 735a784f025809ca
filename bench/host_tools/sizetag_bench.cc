// Throughput of sizetag, which copies one byte per call through the C
// run-time's streams, against cp of the same 256 MiB file, side by side;
// and sizetag's peak memory on a small and on that large input.
//
//   sizetag-bench [program [emulator]]
// runs bin/sizetag by default; give the Windows sizetag.exe and wine to
// measure that build instead (with WINEPREFIX set to an initialised prefix).
#include "process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr std::uint64_t large_size = std::uint64_t{256} << 20;
constexpr int rounds = 3;

void write_random_file(const fs::path &path, std::uint64_t size)
{
    std::minstd_rand gen(42);
    std::vector<char> chunk(1 << 20);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t done = 0; done < size; done += chunk.size()) {
        for (auto &c : chunk)
            c = static_cast<char>(gen() & 0xff);
        out.write(chunk.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - done)));
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

struct Timed {
    double seconds;
    long peak_rss_kib;
};

// Runs `argv` under peak-rss, which reports the program's own peak memory.
Timed timed_run(const fs::path &scratch, const std::vector<std::string> &argv)
{
    fs::path report = scratch / "rss";
    std::vector<std::string> measured = {PEAK_RSS_PROGRAM, report.string()};
    measured.insert(measured.end(), argv.begin(), argv.end());
    kit_test::ProcessOptions opts;
    opts.timeout_seconds = 3600;
    auto start = std::chrono::steady_clock::now();
    auto result = kit_test::run_process(measured, opts);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (result.status != 0 || result.timed_out)
        throw std::runtime_error(argv.front() + " failed: " + result.out + result.err);
    Timed t{took.count(), 0};
    std::ifstream(report) >> t.peak_rss_kib;
    return t;
}

// Best of a few rounds, so that a busy moment of the machine counts less.
Timed best_of(const fs::path &scratch, const std::vector<std::string> &argv)
{
    Timed best = timed_run(scratch, argv);
    for (int i = 1; i < rounds; ++i) {
        Timed t = timed_run(scratch, argv);
        if (t.seconds < best.seconds)
            best = t;
    }
    return best;
}

std::vector<std::string> sizetag_command(const std::vector<std::string> &prefix, const fs::path &in,
                                         const fs::path &out)
{
    std::vector<std::string> argv = prefix;
    argv.push_back(in.string());
    argv.push_back(out.string());
    return argv;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> prefix;
    if (argc > 2)
        prefix.push_back(argv[2]);
    prefix.push_back(argc > 1 ? argv[1] : SIZETAG_PATH);

    try {
        kit_test::ScratchDir scratch("sizetag-bench");
        fs::path small = scratch / "small.bin", large = scratch / "large.bin";
        write_random_file(small, 4096);
        write_random_file(large, large_size);

        Timed tiny = timed_run(scratch.path, sizetag_command(prefix, small, scratch / "small.out"));
        Timed tagged = best_of(scratch.path, sizetag_command(prefix, large, scratch / "large.out"));
        if (fs::file_size(scratch / "large.out") != large_size + 4)
            throw std::runtime_error("sizetag wrote an image of the wrong size");
        Timed copied =
            best_of(scratch.path, {"cp", large.string(), (scratch / "large.cp").string()});

        double mb = static_cast<double>(large_size) / 1e6;
        std::printf("input: %llu MiB, best of %d rounds (1 MB = 10^6 bytes)\n",
                    static_cast<unsigned long long>(large_size >> 20), rounds);
        std::printf("%-10s %10s %12s\n", "", "MB/s", "peak RSS");
        std::printf("%-10s %10.1f %9ld KiB\n", "sizetag", mb / tagged.seconds, tagged.peak_rss_kib);
        std::printf("%-10s %10.1f %9ld KiB\n", "cp", mb / copied.seconds, copied.peak_rss_kib);
        std::printf("cp is %.1f times as fast as sizetag\n", tagged.seconds / copied.seconds);
        std::printf("sizetag peak RSS: %ld KiB on 4 KiB, %ld KiB on %llu MiB\n", tiny.peak_rss_kib,
                    tagged.peak_rss_kib, static_cast<unsigned long long>(large_size >> 20));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sizetag-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
