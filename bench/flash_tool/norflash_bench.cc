// norflash against the plain way (erase every block, program every word):
// an 8 MiB image written onto a 16 MiB chip that holds other data, then
// written again. Prints the ioctl calls and the chip model's busy time of
// each, side by side, and fails if norflash's rewrite erases or programs.
// Then the peak memory of write-image for images of 64 KiB, 1 MiB and
// 16 MiB against that of `norflash info` on the same chip.
#include "flash_stats.h"
#include "process.h"
#include "timed_run.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{

namespace fs = std::filesystem;

struct Cost {
    bool ok = false;
    uint64_t erases = 0;
    uint64_t programs = 0;
    uint64_t calls = 0;
    uint64_t busy = 0;
    double seconds = 0;
};

Cost run(const std::string &chip, const fs::path &stats, const std::vector<std::string> &program)
{
    std::vector<std::string> argv{FLASHKM_SIM_PATH, "--image",      chip,
                                  "--stats",        stats.string(), "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    const auto timed = kit_bench::timed_run(argv);
    Cost cost;
    cost.ok = timed.ok;
    cost.seconds = timed.seconds;
    auto counts = read_stats(stats);
    for (const auto &[name, n] : counts) {
        if (name == "busy")
            cost.busy = n;
        else if (name != "bus_writes" && name != "peak_kib")
            cost.calls += n;
    }
    cost.erases = counts["erase encoded"] + counts["erase bare"];
    cost.programs = counts["program encoded"] + counts["program bare"];
    return cost;
}

void print(const char *what, const char *tool, const Cost &c)
{
    std::printf("%-9s %-9s %8llu %9llu %10llu %14llu %8.2f s%s\n", what, tool,
                static_cast<unsigned long long>(c.erases),
                static_cast<unsigned long long>(c.programs),
                static_cast<unsigned long long>(c.calls), static_cast<unsigned long long>(c.busy),
                c.seconds, c.ok ? "" : "  FAILED");
}

std::string sized_image(const std::string &payload)
{
    std::string image(4, '\0');
    for (int i = 0; i < 4; ++i)
        image[size_t(i)] = char(payload.size() >> (8 * i));
    return image + payload;
}

// Peak resident memory in KiB of norflash ARGS under the device mode on
// @chip, as flashkm-sim saw it; -1 if it failed. The simulator's own share
// in the process (its copy of the chip) is the same in every run, so
// differences are norflash's.
long peak_kib(const std::string &chip, const fs::path &stats, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{FLASHKM_SIM_PATH, "--image",      chip,
                                  "--stats",        stats.string(), "--",
                                  NORFLASH_PATH,    "-j",           chip + ".journal"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto timed = kit_bench::timed_run(argv);
    return timed.ok ? long(read_stats(stats)["peak_kib"]) : -1;
}

// The peak memory of write-image for each image size (bytes, prefix
// included) next to that of info; false if a run failed.
bool memory_table(const fs::path &dir, const std::vector<size_t> &sizes)
{
    const std::string chip = (dir / "memory.chip").string();
    kit_test::write_file(chip, pattern(16u << 20, 3));
    const fs::path stats = dir / "memory.stats";
    const long info = peak_kib(chip, stats, {"-q", "info"});
    std::printf("\npeak resident memory (KiB), device mode on a 16 MiB chip\n");
    std::printf("%-22s %10s %16s\n", "run", "peak", "above info");
    std::printf("%-22s %10ld %16s\n", "info", info, "");
    bool ok = info > 0;
    for (const size_t bytes : sizes) {
        kit_test::write_file(dir / "memory.bin", sized_image(pattern(bytes - 4, 4)));
        const long peak =
            peak_kib(chip, stats, {"-q", "write-image", (dir / "memory.bin").string()});
        char label[48];
        std::snprintf(label, sizeof label, "write-image %zu KiB", bytes >> 10);
        std::printf("%-22s %10ld %16ld%s\n", label, peak, peak - info, peak > 0 ? "" : "  FAILED");
        ok = ok && peak > 0;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // A smaller image for a quick run, and no 16 MiB memory run: norflash-bench [MiB]
    const size_t mib = argc > 1 ? std::stoul(argv[1]) : 8;
    kit_test::ScratchDir dir("norflash-bench");
    const std::string other = pattern(16u << 20, 1);
    const std::string payload = pattern(mib << 20, 2);
    const std::string image = sized_image(payload);
    kit_test::write_file(dir / "image.bin", image);
    kit_test::write_file(dir / "norflash.chip", other);
    kit_test::write_file(dir / "plain.chip", other);

    const std::vector<std::string> norflash{NORFLASH_PATH, "-q",
                                            "-j",          (dir / "journal").string(),
                                            "write-image", (dir / "image.bin").string()};
    const std::vector<std::string> plain{PLAIN_FLASH_PATH, "/dev/flash_ctl",
                                         (dir / "image.bin").string()};
    const auto stats = dir / "stats";
    std::printf("%zu MiB image (and its 4-byte prefix) onto a 16 MiB chip holding other data\n",
                mib);
    std::printf("%-9s %-9s %8s %9s %10s %14s %10s\n", "run", "tool", "erases", "programs", "ioctl",
                "busy (loops)", "wall");
    const Cost n1 = run((dir / "norflash.chip").string(), stats, norflash);
    const Cost p1 = run((dir / "plain.chip").string(), stats, plain);
    print("write", "norflash", n1);
    print("write", "plain", p1);
    const Cost n2 = run((dir / "norflash.chip").string(), stats, norflash);
    const Cost p2 = run((dir / "plain.chip").string(), stats, plain);
    print("rewrite", "norflash", n2);
    print("rewrite", "plain", p2);

    // What lies beyond the image in its last block: norflash keeps it.
    const std::string after = kit_test::read_file(dir / "norflash.chip");
    const bool kept = after.substr(image.size()) == other.substr(image.size());
    std::printf("data after the image kept: norflash %s, plain %s\n", kept ? "yes" : "no",
                kit_test::read_file(dir / "plain.chip").substr(image.size()) ==
                        other.substr(image.size())
                    ? "yes"
                    : "no");
    if (!n1.ok || !n2.ok || !p1.ok || !p2.ok || n2.erases != 0 || n2.programs != 0 || !kept) {
        std::fprintf(stderr, "norflash-bench: the rewrite must cost no erase and no program\n");
        return 1;
    }
    std::vector<size_t> sizes{64u << 10, 1u << 20};
    if (argc <= 1)
        sizes.push_back(16u << 20);
    return memory_table(dir.path, sizes) ? 0 : 1;
}
