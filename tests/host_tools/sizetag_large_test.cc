// Large inputs for the build that SIZETAG_PROGRAM names: the length that
// the 4-byte prefix cannot hold, and memory use that must not follow the
// input size. Both read gigabytes one byte per call, hence their own program
// with a long time-out.
#include "sizetag_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
constexpr double hour = 3600;

TEST(SizetagLarge, RefusesInputOfFourGiB)
{
    kit_test::ScratchDir scratch("sizetag-4g");
    sizetag_test::make_sparse_file(scratch / "huge.bin", four_gib);
    kit_test::write_file(scratch / "out.bin", "old image");

    auto result = sizetag_test::run_sizetag({"huge.bin", "out.bin"}, scratch.path, {}, hour);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, sizetag_test::as_printed(
                              "Error: huge.bin is 4 GiB or longer, too long for the length "
                              "prefix!\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(scratch / "out.bin")) << "a truncated image was left behind";
    EXPECT_EQ(fs::file_size(scratch / "huge.bin"), four_gib);
}

struct Copy {
    long peak_rss_kib = 0;
    bool complete = false;
};

// Copies a sparse input of `size` bytes through peak-rss, which reports the
// tool's own peak resident set size.
Copy copy_of_size(const fs::path &dir, std::uint64_t size)
{
    sizetag_test::make_sparse_file(dir / "in.bin", size);
    std::vector<std::string> argv = {PEAK_RSS_PROGRAM, (dir / "rss").string()};
    for (auto &word : sizetag_test::sizetag_command({"in.bin", "out.bin"}))
        argv.push_back(word);
    kit_test::ProcessOptions opts;
    opts.cwd = dir;
    opts.timeout_seconds = hour;
    auto result = kit_test::run_process(argv, opts);

    Copy copy;
    std::ifstream(dir / "rss") >> copy.peak_rss_kib;
    std::string image = kit_test::read_file(dir / "out.bin");
    copy.complete =
        result.status == 0 && !result.timed_out && image.size() == size + 4 &&
        image.starts_with(sizetag_test::length_prefix(static_cast<std::uint32_t>(size))) &&
        image.find_first_not_of('\0', 4) == std::string::npos;
    fs::remove(dir / "in.bin");
    fs::remove(dir / "out.bin");
    return copy;
}

// The tool holds one byte and the run-time's stream buffers, so a 64 MiB
// input may not cost more than a little noise over a 4 KiB one.
TEST(SizetagLarge, PeakMemoryIndependentOfInputSize)
{
    kit_test::ScratchDir scratch("sizetag-rss");
    Copy small = copy_of_size(scratch.path, 4096);
    Copy large = copy_of_size(scratch.path, std::uint64_t{64} << 20);

    std::cout << "peak RSS: 4 KiB input " << small.peak_rss_kib << " KiB, 64 MiB input "
              << large.peak_rss_kib << " KiB\n";
    RecordProperty("peak_rss_kib_4KiB_input", std::to_string(small.peak_rss_kib));
    RecordProperty("peak_rss_kib_64MiB_input", std::to_string(large.peak_rss_kib));
    ASSERT_TRUE(small.complete);
    ASSERT_TRUE(large.complete);
    EXPECT_GT(small.peak_rss_kib, 0);
    EXPECT_LT(large.peak_rss_kib, small.peak_rss_kib + 1024);
}

} // namespace
