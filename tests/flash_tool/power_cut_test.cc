// norflash's writes cut by a power loss at chosen points (flashkm-sim's
// --power-cut), and what the next run finds.
#include "norflash_run.h"

#include <csignal>

namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;

constexpr size_t chip_bytes = 1u << 20;
constexpr size_t first_block_end = 0x10000;
constexpr size_t other_end = 0x30000; // the block after B's last one ends here

// A fresh start: the chip holds @contents and there is no journal.
void reset(SimChip &chip, const std::string &contents)
{
    write_file(chip.image, contents);
    fs::remove(chip.journal);
}

std::string cut_line(uint64_t cut, const std::string &what)
{
    return "flashkm-sim: power cut after bus write " + std::to_string(cut) + " (" + what + ")\n";
}

// Write cycles of a write that runs through, as flashkm-sim counts them.
uint64_t clean_cycles(SimChip &chip, const std::vector<std::string> &args)
{
    const auto stats = chip.dir / "stats";
    const auto r = chip.run(args, {"--stats", stats.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_stats(stats)["bus_writes"];
}

enum class ImageAfter {
    refused,   // "no complete image at offset 0"
    not_b,     // a window: anything but a complete B
    b_or_less, // a window: B, a refusal, or something torn, but never A
};

// Image B over image A, other data after B's end in B's last block and in
// the block after it; each cut at a chosen point of the write, then the
// next run and a rerun.
TEST(NorflashPowerCut, CutsAtChosenPointsOfAWriteImageLeaveOnlyWhatTheCommitRuleAllows)
{
    SimChip chip;
    const std::string payload_a = pattern(0x5000, 1);
    const std::string payload_b = pattern(70001, 2); // ends in block 1, on an odd byte
    const std::string image_b = sizetag_image(chip.dir.path, payload_b);
    const size_t b_end = payload_b.size() + 4;
    std::string start(chip_bytes, '\xff');
    start.replace(b_end, other_end - b_end, pattern(other_end - b_end, 3));
    start.replace(0, 4 + payload_a.size(), std::string("\x00\x50\x00\x00", 4) + payload_a);

    reset(chip, start);
    // Every run first asks the module for the chip's size, which costs
    // write cycles of its own (a CFI query); the write's own cycles follow.
    const uint64_t opening = clean_cycles(chip, {"info"});
    const uint64_t total = clean_cycles(chip, {"-q", "write-image", image_b});
    ASSERT_GT(total, 1000u);

    struct Case {
        const char *point;
        uint64_t cut;
        const char *interrupted; // what flashkm-sim says the cut interrupted; "" any
        ImageAfter after;
    } cases[] = {
        {"in the first block's erase", opening + 6, "in the erase of 0x0-0x1fff",
         ImageAfter::not_b},
        {"mid-payload", total / 2, "", ImageAfter::refused},
        // The length word is programmed last, low half first: two word
        // programs of four cycles each.
        {"after the payload, before the length word", total - 7, "no erase or program started",
         ImageAfter::refused},
        {"in the length word's low half", total - 4, "in the program of the word at 0x0",
         ImageAfter::refused},
        {"in the length word's high half", total, "in the program of the word at 0x2",
         ImageAfter::b_or_less},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        reset(chip, start);
        auto r = chip.run({"-q", "write-image", image_b}, {"--power-cut", std::to_string(c.cut)});
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        if (*c.interrupted) {
            EXPECT_EQ(r.err, cut_line(c.cut, c.interrupted));
        } else {
            EXPECT_TRUE(r.err.starts_with("flashkm-sim: power cut after bus write " +
                                          std::to_string(c.cut) + " ("))
                << r.err;
        }

        const auto payload_path = (chip.dir / "payload.out").string();
        r = chip.run({"read-image", payload_path});
        switch (c.after) {
        case ImageAfter::refused:
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("no complete image at offset 0"), std::string::npos) << r.err;
            break;
        case ImageAfter::not_b:
            EXPECT_FALSE(r.status == 0 && read_file(payload_path) == payload_b);
            break;
        case ImageAfter::b_or_less:
            EXPECT_FALSE(r.status == 0 && read_file(payload_path) == payload_a);
            break;
        }
        EXPECT_TRUE(chip.contents().substr(b_end) == start.substr(b_end)) << "data beside B lost";

        r = chip.run({"-q", "write-image", image_b});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(chip.run({"verify-image", image_b}).status, 0);
        EXPECT_TRUE(chip.contents().substr(b_end) == start.substr(b_end));
    }
}

// A plain write inside block 1, which holds other data on both sides: the
// block's erase is the write's first operation, and its kept words are
// programmed back after it. A cut in either leaves the journal for the
// next run.
TEST(NorflashPowerCut, AJournalLeftByACutIsRestoredByTheNextRun)
{
    SimChip chip;
    const std::string before = pattern(chip_bytes, 11);
    const std::string data = pattern(0x100, 12);
    write_file(chip.dir / "data.bin", data);
    const std::vector<std::string> write{"-q", "write", (chip.dir / "data.bin").string(),
                                         "0x18000"};
    reset(chip, before);
    const uint64_t erase = clean_cycles(chip, {"info"}) + 6;
    const uint64_t total = clean_cycles(chip, write);
    ASSERT_GT(total, erase);

    struct Case {
        const char *point;
        uint64_t cut;
        const char *next; // the next run's command
    } cases[] = {
        {"in the erase, then info", erase, "info"},
        {"in the erase, then recover", erase, "recover"},
        {"programming kept words back, then info", total / 2, "info"},
        {"programming kept words back, then recover", total / 2, "recover"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        reset(chip, before);
        auto r = chip.run(write, {"--power-cut", std::to_string(c.cut)});
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        if (c.cut == erase) {
            EXPECT_EQ(r.err, cut_line(erase, "in the erase of 0x10000-0x1ffff"));
        }
        EXPECT_TRUE(fs::exists(chip.journal));
        // As before but for the range, which may hold anything now.
        auto expected_now = [&] {
            std::string expected = before;
            expected.replace(0x18000, data.size(), chip.contents().substr(0x18000, data.size()));
            return expected;
        };
        EXPECT_FALSE(chip.contents() == expected_now())
            << "the cut should have left kept words to restore";

        r = chip.run({c.next});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("restored"), std::string::npos)
            << "the restore is not mentioned: " << r.out << r.err;
        EXPECT_FALSE(fs::exists(chip.journal));
        EXPECT_TRUE(chip.contents() == expected_now()) << "a word outside the range was lost";

        r = chip.run(write);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = before;
        expected.replace(0x18000, data.size(), data);
        EXPECT_TRUE(chip.contents() == expected);
    }
}

} // namespace
