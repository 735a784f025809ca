// The journal's folder and file: made before the first change to the flash,
// and never used through a link or when another user can write them.
#include "journal.h"
#include "norflash_run.h"
#include "sim_node.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;

// The simulated chip's size: 1 MiB, the "1048576 bytes" the identity message names and the size
// handed to sim_journal_head.
constexpr size_t chip_bytes = 1u << 20;

// A chip holding an image with data after it, and a new image whose last
// block keeps some of that data: block 0 is erased with nothing to keep,
// block 1 only with a journal.
struct Chip {
    // Members are built in declaration order, so the scratch folder exists before image and
    // new_image take paths inside it.
    kit_test::ScratchDir dir{"norflash-journal"};
    std::string image = (dir / "chip.bin").string();
    std::string before = pattern(chip_bytes, 100);
    // sizetag adds a 4-byte length word, so the image is 0x18004 bytes: all of block 0 and block 1
    // up to 0x18003, leaving 0x18004-0x1ffff of block 1 to be kept from before.
    std::string new_image = sizetag_image(dir.path, pattern(0x18000, 101));

    // Each Chip starts from the same known contents, so a refused run can be checked byte for byte
    // against before.
    Chip() { write_file(image, before); }
    kit_test::ProcessResult run(const std::vector<std::string> &args, const std::string &limit = "")
    {
        // Ignoring SIGXFSZ makes a write past a file-size limit fail with EFBIG instead of killing
        // norflash; @limit follows, so a ulimit acts on the exec'd run.
        return norflash_after("trap '' XFSZ; " + limit, image, args);
    }
};

TEST(NorflashJournalFolder, MissingFoldersAreMadeFirstWithMode0700)
{
    Chip chip;
    // Two folder levels are missing, and both must be made before the journal can be written.
    const fs::path journal = chip.dir / "nodir" / "sub" / "journal";
    const auto r = chip.run({"-j", journal.string(), "write-image", chip.new_image});
    EXPECT_EQ(r.status, 0) << r.err;
    // verify-image confirms the write ran to its end with the journal in use.
    EXPECT_EQ(chip.run({"verify-image", chip.new_image}).status, 0);
    for (const fs::path &folder : {chip.dir / "nodir", chip.dir / "nodir" / "sub"}) {
        struct stat st {
        };
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        // Masking with 07777 covers the setuid, setgid and sticky bits as well, so only exactly
        // 0700 passes.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    // A finished write leaves neither the journal nor its .new file behind.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(journal.string() + ".new"));
}

TEST(NorflashJournalFolder, AWriterThatCannotKeepAJournalIsRefusedBeforeAnyChange)
{
    struct Case {
        std::string name;
        // Prepares the scratch folder; gives the journal's path.
        std::function<fs::path(const fs::path &)> make;
        // With "ulimit -f 16;" the journal's .new file hits the size limit and fails with EFBIG,
        // since SIGXFSZ is ignored.
        std::string limit; // shell words before exec
        std::string message;
    } cases[] = {
        {"a folder under a regular file",
         [](const fs::path &dir) {
             // A regular file stands where a folder must be made, so making DIR/plain/sub fails
             // with ENOTDIR.
             write_file(dir / "plain", "");
             return dir / "plain" / "sub" / "journal";
         },
         "", "cannot make the journal folder DIR/plain/sub: Not a directory"},
        {"a full file system", [](const fs::path &dir) { return dir / "j" / "journal"; },
         "ulimit -f 16;", "cannot write the journal DIR/j/journal.new: File too large"},
        {"a folder that is a link",
         [](const fs::path &dir) {
             fs::create_directory(dir / "real");
             // The target itself is owner-only, so only the link makes it unfit.
             fs::permissions(dir / "real", fs::perms::owner_all);
             fs::create_directory_symlink(dir / "real", dir / "link");
             return dir / "link" / "journal";
         },
         "", "the journal folder DIR/link is a symbolic link"},
        {"a folder others can write, with a link planted at JOURNAL.new",
         [](const fs::path &dir) {
             fs::create_directory(dir / "open");
             // fs::perms::all is 0777. The planted .new link must not be followed, and the check
             // after the run shows outside kept its text.
             fs::permissions(dir / "open", fs::perms::all);
             write_file(dir / "outside", "not a journal");
             fs::create_symlink(dir / "outside", dir / "open" / "journal.new");
             return dir / "open" / "journal";
         },
         "", "the journal folder DIR/open is writable by other users"},
        {"a folder of another user (as root), or one it cannot write",
         [](const fs::path &dir) {
             fs::create_directory(dir / "theirs");
             fs::permissions(dir / "theirs", fs::perms::owner_all);
             // Only root can give a folder away; others find one in /.
             if (geteuid() == 0) {
                 // Only the folder's owner changes, so its 0700 mode still passes the mode check,
                 // and the refusal rests on ownership alone.
                 EXPECT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
             }
             // A non-root user cannot write in /, so the journal's .new file there fails with
             // EACCES.
             return geteuid() == 0 ? dir / "theirs" / "journal" : fs::path("/journal");
         },
         "",
         geteuid() == 0 ? "the journal folder DIR/theirs belongs to another user"
                        : "cannot write the journal /journal.new: Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        // Each case gets a fresh Chip and scratch folder, so no case sees another's files.
        const std::string journal = c.make(chip.dir.path).string();
        const auto r = chip.run({"-j", journal, "write-image", chip.new_image}, c.limit);
        std::string message = c.message;
        // Only the first "DIR" is replaced, and each message holds at most one.
        if (const auto at = message.find("DIR"); at != std::string::npos)
            message.replace(at, 3, chip.dir.path.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "norflash: " + message + "; the flash is unchanged\n");
        // The image must equal before byte for byte, so block 0 was never erased.
        EXPECT_TRUE(read_file(chip.image) == chip.before);
        // outside exists only in the planted-link case.
        if (fs::exists(chip.dir / "outside")) {
            EXPECT_EQ(read_file(chip.dir / "outside"), "not a journal");
        }
    }
}

// A journal for block 0x30000 of the chip in @image, naming words that
// differ from all it holds there.
std::string planted_journal(const std::string &image)
{
    // The journal's header is for this chip's image and block 0x30000, so only the file checks can
    // keep it from being applied.
    Journal journal = sim_journal_head(image, chip_bytes, 0x30000);
    const std::string now = read_file(image);
    // 0x100 bytes give 128 words. Each is read little-endian, with uint8_t casts against sign
    // extension, and complemented, so applying any of them would change the image.
    for (uint32_t a = journal.block; a < journal.block + 0x100; a += 2)
        journal.words.push_back(
            {a, uint16_t(~(uint8_t(now[a]) | uint8_t(now[a + 1]) << 8)), 0xffff});
    return journal_encode(journal, journal.words);
}

TEST(NorflashJournalFile, AJournalThatIsNoTrustedFileIsNeverApplied)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path &dir, const std::string &journal,
                           const std::string &bytes)>
            plant;
        std::string why;
    } cases[] = {
        {"writable by others",
         [](auto &, auto &journal, auto &bytes) {
             write_file(journal, bytes);
             fs::permissions(journal, fs::perms::all);
         },
         "is writable by other users"},
        {"a link to a journal",
         [](auto &dir, auto &journal, auto &bytes) {
             write_file(dir / "elsewhere", bytes);
             fs::permissions(dir / "elsewhere", fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(dir / "elsewhere", journal);
         },
         "is a symbolic link"},
        {"a FIFO",
         [](auto &, auto &journal, auto &) { ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); },
         "is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        // norflash_argv always passes -j with this path, so this is the journal every run here
        // uses.
        const std::string journal = chip.image + ".journal"; // norflash_argv's
        c.plant(chip.dir.path, journal, planted_journal(chip.image));
        // Neither info nor read refuses over the journal: both succeed with nothing on stderr.
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"info"}, {"-q", "read", "0x30000", "2", "-"}}) {
            const auto r = chip.run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        write_file(chip.dir / "data.bin", "data");
        // 0x80000 lies far from block 0x30000, yet the write is refused because a journal is
        // present that may not be used.
        const auto r = chip.run({"write", (chip.dir / "data.bin").string(), "0x80000"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "norflash: the journal " + journal + " " + c.why +
                             ", so it is not used; the flash is unchanged\n");
        // The image is unchanged, so the planted words were never applied.
        EXPECT_TRUE(read_file(chip.image) == chip.before);
    }
}

// A cut in the erase of block 1 on chip A, with the journal in the folder
// both chips' images share; then runs on chip B of the same size.
TEST(NorflashJournalIdentity, AJournalLeftByACutOnOneChipIsNeverAppliedToAnother)
{
    kit_test::ScratchDir dir("norflash-two-chips");
    // Two chips of the same size with different contents share one folder and one journal path.
    const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
    const std::string journal = (dir / "journal").string();
    const std::string a_before = pattern(chip_bytes, 102), b_before = pattern(chip_bytes, 103);
    write_file(a, a_before);
    write_file(b, b_before);
    write_file(dir / "data.bin", pattern(0x100, 104));
    // 0x100 bytes at 0x18000 fall inside block 1, and both chips run this same command.
    const std::vector<std::string> write{"-j", journal, "write", (dir / "data.bin").string(),
                                         "0x18000"};
    const auto stats = (dir / "stats").string();
    ASSERT_EQ(norflash(a, {"--stats", stats}, {"info"}).status, 0);
    // The cut point is counted from the bus writes a plain info run on chip A makes, so it follows
    // norflash's start-up at a fixed distance.
    const uint64_t erase = read_stats(stats)["bus_writes"] + 6;
    // The power cut kills norflash with SIGKILL, so the status is 128 plus its number, and the
    // journal stays behind.
    EXPECT_EQ(norflash(a, {"--power-cut", std::to_string(erase)}, write).status, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(journal));

    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-j", journal, "info"}, {"-j", journal, "-q", "read", "0x10000", "2", "-"}}) {
        // Chip B's info and read pass silently, and later checks show that B was not changed by
        // them.
        const auto r = norflash(b, {}, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    struct stat st {
    };
    // Chip A's image is stat'ed because the refusal names A by node_minor of its st_dev and
    // st_ino, together with A's size.
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    auto r = norflash(b, {}, write);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: the journal " + journal + " belongs to another flash (device 72:" +
                         std::to_string(node_minor(st.st_dev, st.st_ino)) +
                         ", 1048576 bytes); restore it there or remove it\n");
    // B keeps its contents, so the refusal comes before any change.
    EXPECT_TRUE(read_file(b) == b_before);
    // Chip A gets its words back.
    r = norflash(a, {}, {"-j", journal, "recover"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Block 1 before the write (0x10000-0x17fff) and everything from 0x18100 on match a_before.
    // The written range 0x18000-0x180ff is left out of the check.
    EXPECT_TRUE(read_file(a).substr(0x10000, 0x8000) == a_before.substr(0x10000, 0x8000));
    EXPECT_TRUE(read_file(a).substr(0x18100) == a_before.substr(0x18100));
}

// The block 0x30000 of @now after a cut in the erase of a write outside it:
// the journal keeps its first 0x100 words, of which @programmed are back;
// @format is the journal's.
std::string cut_journal(const std::string &image, const std::string &now, size_t programmed,
                        uint32_t format, std::string &cut)
{
    // The journal's header is for @image's chip at block 0x30000. Only its format is then set by
    // the caller.
    Journal journal = sim_journal_head(image, chip_bytes, 0x30000);
    journal.format = format;
    cut = now;
    // 0x200 bytes give the 256 words the restore message counts. Each journal word keeps @now's
    // value read little-endian. With @programmed 10, bytes 0x30000-0x30013 stay in @cut and the
    // rest read 0xff.
    for (uint32_t a = journal.block; a < journal.block + 0x200; a += 2) {
        journal.words.push_back({a, uint16_t(uint8_t(now[a]) | uint8_t(now[a + 1]) << 8), 0xffff});
        if (a - journal.block >= 2 * programmed)
            cut[a] = cut[a + 1] = '\xff';
    }
    return journal_encode(journal, journal.words);
}

TEST(NorflashJournalIdentity, OnlyAJournalThatACutCanLeaveIsApplied)
{
    struct Case {
        std::string name;
        uint32_t format;
        // A word fits when it still holds every one-bit its journal word keeps, as an erase to all
        // ones or programming the kept word back would leave it.
        bool fits; // the block holds at least the one-bits of every kept word
    } cases[] = {
        {"a cut state", 2, true},
        {"a cut state, in an older norflash's format", 1, true},
        {"words no cut leaves", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        const std::string journal = chip.image + ".journal";
        std::string cut;
        // Ten words count as programmed back. The journal is made from before, so restoring it
        // gives before again.
        write_file(journal, cut_journal(chip.image, chip.before, 10, c.format, cut));
        // Owner read and write only, so the file checks of the other journal test pass and only
        // the contents decide.
        fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
        if (!c.fits) // a word that lost one-bits no erase or program-back clears
            cut[0x30000 + 40] = char(~chip.before[0x30000 + 40] & 0x7f);
        write_file(chip.image, cut);
        // A fitting journal is applied by any command, even info, with status 0.
        const auto r = chip.run({"info"});
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.fits) {
            EXPECT_EQ(r.err, "norflash: restored 256 words of block 0x030000-0x03ffff from the "
                             "journal " +
                                 journal + "\n");
            EXPECT_TRUE(read_file(chip.image) == chip.before);
            continue;
        }
        // A journal that cannot come from a cut is neither applied nor reported by info: the image
        // keeps the planted state.
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(chip.image) == cut);
        write_file(chip.dir / "data.bin", "data");
        const auto w = chip.run({"write", (chip.dir / "data.bin").string(), "0x80000"});
        EXPECT_EQ(w.status, 1);
        // held has room for four hex digits and the NUL. The word is read little-endian from bytes
        // 0x30028 and 0x30029.
        char held[8];
        std::snprintf(held, sizeof held, "%04x",
                      unsigned(uint8_t(cut[0x30028]) | uint8_t(cut[0x30029]) << 8));
        EXPECT_EQ(w.err, "norflash: the journal " + journal +
                             " cannot come from a cut on this "
                             "flash: the word at 0x030028 holds 0x" +
                             held +
                             ", with fewer one-bits "
                             "than the journal keeps there; it is not used. Remove it to write "
                             "anyway\n");
        // The refused write changes nothing, and the journal is kept for the user to remove.
        EXPECT_TRUE(read_file(chip.image) == cut);
        EXPECT_TRUE(fs::exists(journal));
    }
}

} // namespace
