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
    long peak_rss_kib;
    bool complete;
};

Copy copy_of_size(const fs::path &dir, std::uint64_t size)
{
    sizetag_test::make_sparse_file(dir / "in.bin", size);
    auto result = sizetag_test::run_sizetag({"in.bin", "out.bin"}, dir, {}, hour);
    std::ifstream image(dir / "out.bin", std::ios::binary);
    unsigned char prefix[4] = {};
    image.read(reinterpret_cast<char *>(prefix), 4);
    std::uint64_t length =
        prefix[0] | prefix[1] << 8 | prefix[2] << 16 | std::uint64_t{prefix[3]} << 24;
    bool complete = result.status == 0 && !result.timed_out && length == size &&
                    fs::file_size(dir / "out.bin") == size + 4;
    fs::remove(dir / "in.bin");
    fs::remove(dir / "out.bin");
    return {result.peak_rss_kib, complete};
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
    EXPECT_LT(large.peak_rss_kib, small.peak_rss_kib + 2048);
}

} // namespace
