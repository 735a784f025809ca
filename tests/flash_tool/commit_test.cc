// The length word commits an image: norflash's write, in-process on the
// unchanged module over the host kernel layer, is cut off at chosen ioctl
// calls and at calls spread over the whole write. After each cut and the
// next run's journal restore, the flash holds the old image, the new one,
// or a length word no chip can hold; the data beside is intact; and the
// write run again completes.
#include "block_write.h"
#include "flash_ops.h"
#include "journal.h"
#include "module_board.h"
#include "session.h"
#include "sizetag_image.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace
{

constexpr uint32_t chip_bytes = 0x40000;

using module_board::calls_left;

std::string bytes_of(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    uint32_t x = seed;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return out;
}

std::string with_prefix(const std::string &payload)
{
    const auto prefix = image_prefix(uint32_t(payload.size()));
    return std::string(prefix.begin(), prefix.end()) + payload;
}

struct Board : module_board::Board {
    std::string journal = (dir / "journal").string();
    // The session locks the device's descriptor: here a file's, as the
    // module's calls go through the seam.
    int lock_fd = open((dir / "node").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    FlashDev dev;

    explicit Board(const std::string &contents) : module_board::Board(contents) { attach(); }
    void boot()
    {
        module_board::Board::boot();
        attach();
    }
    void attach()
    {
        std::string error;
        auto attached = flash_attach(lock_fd, module_board::call, "module", error);
        ASSERT_TRUE(attached) << error;
        dev = *attached;
    }
    Outcome write_image(const std::string &image, std::string &message)
    {
        Writer writer{&dev, journal, {}};
        RangeWrite range;
        range.length = image.size();
        range.commits = true;
        size_t at = 0;
        const Fill fill = [&](std::span<uint8_t> bytes, std::string &) {
            std::memcpy(bytes.data(), image.data() + at, bytes.size());
            at += bytes.size();
            return true;
        };
        return write_range(writer, range, fill, message);
    }
    ~Board() { close(lock_fd); }
    // What the next reading run does first: its session settles the device.
    void restore()
    {
        Run run;
        run.journal = journal;
        EXPECT_TRUE(settle_device(run, dev, false));
        flock(lock_fd, LOCK_UN);
    }
};

enum class Holds { old_image, new_image, refused, torn };

Holds what_read_image_gives(const Board &board, const std::string &a, const std::string &b)
{
    std::string error;
    const auto length = image_at_start(board.dev, error);
    if (!length)
        return Holds::refused;
    const std::string image = board.contents().substr(0, image_prefix_bytes + *length);
    return image == a ? Holds::old_image : image == b ? Holds::new_image : Holds::torn;
}

struct Counts {
    int old_image = 0, new_image = 0, refused = 0;
};

// Image B over image A, with other data after B's end in its last block
// and in the block after it, cut after @cut calls.
Holds cut_and_check(long cut, Counts &counts)
{
    const std::string a = with_prefix(bytes_of(0x14001, 1));
    const std::string b = with_prefix(bytes_of(0x1c003, 2));
    std::string start = bytes_of(chip_bytes, 3);
    start.replace(0, a.size(), a);
    Board board(start);
    std::string message;
    calls_left = cut;
    board.write_image(b, message);
    board.boot();
    board.restore();
    const std::string flash = board.contents();
    const Holds holds = what_read_image_gives(board, a, b);
    EXPECT_NE(holds, Holds::torn) << "cut after " << cut << " calls: " << message;
    EXPECT_TRUE(flash.substr(b.size()) == start.substr(b.size()))
        << "cut after " << cut << " calls lost data beside the image: " << message;
    (holds == Holds::old_image   ? counts.old_image
     : holds == Holds::new_image ? counts.new_image
                                 : counts.refused)++;
    // The write run again completes.
    EXPECT_EQ(board.write_image(b, message), Outcome::done) << message;
    EXPECT_TRUE(board.contents().substr(0, b.size()) == b);
    EXPECT_TRUE(board.contents().substr(b.size()) == start.substr(b.size()));
    return holds;
}

TEST(NorflashCommit, CutsAnywhereLeaveTheOldImageTheNewOneOrARefusal)
{
    // How many calls a whole write makes.
    Counts counts;
    long calls = 0;
    {
        const std::string a = with_prefix(bytes_of(0x14001, 1));
        std::string start = bytes_of(chip_bytes, 3);
        start.replace(0, a.size(), a);
        Board board(start);
        std::string message;
        calls_left = 100000000;
        ASSERT_EQ(board.write_image(with_prefix(bytes_of(0x1c003, 2)), message), Outcome::done);
        calls = 100000000 - calls_left;
    }
    // The chosen points: after one call; block 0 read but not erased; just
    // after its erase; mid-payload; every other word done, the length word
    // not begun (its last six calls program and read back each half); its
    // low half alone; all of it.
    const struct {
        long cut;
        Holds holds;
    } chosen[] = {
        {1, Holds::old_image},       {0x8000, Holds::old_image},  {0x8002, Holds::refused},
        {calls / 2, Holds::refused}, {calls - 6, Holds::refused}, {calls - 2, Holds::refused},
        {calls, Holds::new_image},
    };
    for (const auto &c : chosen) {
        SCOPED_TRACE(c.cut);
        EXPECT_EQ(cut_and_check(c.cut, counts), c.holds);
    }
    // And cuts spread over the whole write.
    for (long cut = 7; cut < calls; cut += calls / 100)
        cut_and_check(cut, counts);
    EXPECT_GT(counts.old_image, 0);
    EXPECT_GT(counts.new_image, 0);
    EXPECT_GT(counts.refused, 50);
}

} // namespace

namespace
{

// The bare number 2 programs a word only on the board's kernel line; the
// release is the one given, whatever the host runs.
TEST(NorflashSession, ProgrammingFollowsTheGivenKernelRelease)
{
    const struct {
        bool encoded;
        const char *release;
        bool can;
    } cases[] = {
        {true, "6.1.0-13-amd64", true}, {false, "2.6.12-board", true}, {false, "2.4.31", true},
        {false, "2.6.13", false},       {false, "6.1.0", false},       {false, "unknown", false},
    };
    for (const auto &c : cases) {
        FlashDev dev;
        dev.encoded = c.encoded;
        std::string error;
        EXPECT_EQ(flash_can_program(dev, c.release, error), c.can) << c.release;
        EXPECT_EQ(error.empty(), c.can) << c.release << ": " << error;
    }
}

} // namespace
