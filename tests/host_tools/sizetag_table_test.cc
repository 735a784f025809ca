// The length-prefix tool's behaviour as one table of cases, run against
// whichever build SIZETAG_PROGRAM names (see sizetag_runner.h): each case
// prepares a scratch directory, runs the tool there and compares its output,
// its exit status and the whole directory afterwards.
#include "sizetag_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

namespace
{

namespace fs = std::filesystem;
using sizetag_test::as_printed;
using sizetag_test::image_of;

// One thing a case creates in the scratch directory before the run, in table order. A directory
// must therefore come before files inside it, as dir("in") does before "in/data.bin", and a hard
// link's target must come before the link. For hard_link and symlink, data holds the link's
// target.
struct Item {
    enum Kind { file, dir, hard_link, symlink } kind;
    std::string name;
    std::string data; // contents of a file, target of a link
};

// Builders that keep the table short. Each fills only the field its kind uses; dir leaves data
// empty.
Item file(std::string name, std::string data)
{
    return {Item::file, name, data};
}
Item dir(std::string name)
{
    return {Item::dir, name, ""};
}
Item hard_link(std::string name, std::string to)
{
    return {Item::hard_link, name, to};
}
Item symlink(std::string name, std::string to)
{
    return {Item::symlink, name, to};
}

// Which build a case runs on. TEST_P skips a case that does not match windows_target().
enum class Targets { both, native_only, windows_only };

// One row of the table. changed lists only what differs from the snapshot taken after setup. Every
// other path must be identical afterwards, so an empty map means the run may not touch the
// directory at all.
struct Case {
    std::string name;
    std::vector<Item> before;
    std::vector<std::string> args;
    std::string out; // standard output, lines ending in "\n"
    int status;
    // Files that differ afterwards: their new contents, or nullopt when gone.
    std::map<std::string, std::optional<std::string>> changed;
    Targets targets = Targets::both;
    std::string input = {}; // fed to standard input
};

// Expected on standard output for any wrong argument count. Its "\n" endings pass through
// as_printed like every other expected output.
const std::string banner =
    "***************************************************************************\n"
    "Sizetag\t:\tadds a 4 byte file length prefix to a binary file.\n"
    "Usage\t\t:\tsizetag <input file name> [<output file name>]\n"
    "If output file name is missing, <nor_data.in> is used as default.\n"
    "***************************************************************************\n";

// Seeded explicitly, so every run compares the same bytes for a given seed. Each byte is the low 8
// bits of one draw.
std::string random_bytes(size_t n, unsigned seed)
{
    std::minstd_rand gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Every byte value, with the ones a text-mode stream would translate or stop
// at (CR, LF, Ctrl-Z) also first, last and in the combinations that matter.
std::string every_byte()
{
    // The 7 leading bytes, all 256 values and 6 trailing bytes make 269 bytes in all.
    std::string s("\x1a\r\n\n\r\x1a\x1a", 7);
    for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    return s + std::string("\r\n\r\r\x1a\r", 6);
}

// small ends in "\n", so a text-mode translation would change it. old_output is 1000 bytes, far
// longer than small's 18-byte image, so a case that overwrites it shows whether the output was
// truncated.
const std::string small = "small payload\n";
const std::string p300 = random_bytes(300, 300);
const std::string p100k = random_bytes(100000, 7);
const std::string old_output = random_bytes(1000, 1);

std::vector<Case> cases()
{
    // Shared setup for the error cases: an input plus an output that already exists. With changed
    // empty, out.bin must still hold old_output afterwards.
    const std::vector<Item> in_and_old_out = {file("data.bin", small), file("out.bin", old_output)};
    // Rows fill Case fields in order. The 300-byte case spells its prefix out, since 300 is 0x012c
    // and least significant first gives 2c 01 00 00. The empty input expects just the four-byte
    // prefix of length 0. The unreadable and unseekable cases expect out.bin to be gone.
    return {
        // Argument count
        {"no_arguments", in_and_old_out, {}, banner, 1, {}},
        {"three_arguments", in_and_old_out, {"data.bin", "out.bin", "x.bin"}, banner, 1, {}},
        {"four_arguments", in_and_old_out, {"data.bin", "out.bin", "x", "y"}, banner, 1, {}},

        // Opening the files
        {"missing_input_leaves_output_alone",
         in_and_old_out,
         {"./no such/../missing.bin", "out.bin"},
         "Error opening ./no such/../missing.bin for reading!\n",
         1,
         {}},
        {"missing_input_leaves_default_output_alone",
         {file("nor_data.in", old_output)},
         {"Missing.bin"},
         "Error opening Missing.bin for reading!\n",
         1,
         {}},
        {"output_in_missing_directory",
         {file("data.bin", small)},
         {"data.bin", "nodir/out.bin"},
         "Error opening file for writing!\n",
         1,
         {}},
        {"output_is_a_directory",
         {file("data.bin", small), dir("out")},
         {"data.bin", "out"},
         "Error opening file for writing!\n",
         1,
         {}},

        // The image
        {"empty_input",
         {file("empty", "")},
         {"empty", "out.bin"},
         "",
         0,
         {{"out.bin", std::string(4, '\0')}}},
        {"input_of_300_bytes",
         {file("data.bin", p300)},
         {"data.bin", "out.bin"},
         "",
         0,
         {{"out.bin", std::string("\x2c\x01\x00\x00", 4) + p300}}},
        {"every_byte_value_unchanged",
         {file("data.bin", every_byte())},
         {"data.bin", "out.bin"},
         "",
         0,
         {{"out.bin", image_of(every_byte())}}},
        {"input_larger_than_a_stream_buffer",
         {file("data.bin", p100k)},
         {"data.bin", "out.bin"},
         "",
         0,
         {{"out.bin", image_of(p100k)}}},
        {"longer_output_truncated",
         in_and_old_out,
         {"data.bin", "out.bin"},
         "",
         0,
         {{"out.bin", image_of(small)}}},
        {"default_output_in_working_directory",
         {dir("in"), file("in/data.bin", p300)},
         {"in/data.bin"},
         "",
         0,
         {{"nor_data.in", image_of(p300)}}},

        // The same file as input and output, however it is named
        {"same_name",
         in_and_old_out,
         {"data.bin", "data.bin"},
         "Error: data.bin and data.bin are the same file!\n",
         1,
         {}},
        {"same_file_by_dot_path",
         in_and_old_out,
         {"data.bin", "./data.bin"},
         "Error: data.bin and ./data.bin are the same file!\n",
         1,
         {}},
        {"same_file_by_detour",
         {file("data.bin", small), dir("sub")},
         {"sub/../data.bin", "data.bin"},
         "Error: sub/../data.bin and data.bin are the same file!\n",
         1,
         {}},
        {"same_file_by_hard_link",
         {file("data.bin", small), hard_link("alias.bin", "data.bin")},
         {"data.bin", "alias.bin"},
         "Error: data.bin and alias.bin are the same file!\n",
         1,
         {}},
        {"same_file_by_symbolic_link",
         {file("data.bin", small), symlink("link.bin", "data.bin")},
         {"link.bin", "data.bin"},
         "Error: link.bin and data.bin are the same file!\n",
         1,
         {}},
        {"same_file_as_default_output",
         {file("nor_data.in", small)},
         {"nor_data.in"},
         "Error: nor_data.in and nor_data.in are the same file!\n",
         1,
         {}},
        {"same_file_by_other_letter_case",
         in_and_old_out,
         {"data.bin", "DATA.BIN"},
         "Error: data.bin and DATA.BIN are the same file!\n",
         1,
         {},
         Targets::windows_only},

        // Failures once both files are open
        {"full_disk_at_close",
         {file("data.bin", small)},
         {"data.bin", "/dev/full"},
         "Error writing /dev/full!\n",
         1,
         {}},
        {"full_disk_while_copying",
         {file("data.bin", p100k)},
         {"data.bin", "/dev/full"},
         "Error writing /dev/full!\n",
         1,
         {}},
        {"unreadable_input_leaves_no_output",
         {dir("data"), file("out.bin", old_output)},
         {"data", "out.bin"},
         "Error reading data!\n",
         1,
         {{"out.bin", std::nullopt}},
         Targets::native_only},
        {"unseekable_input_leaves_no_output",
         {file("out.bin", old_output)},
         {"/dev/stdin", "out.bin"},
         "Error rewinding /dev/stdin!\n",
         1,
         {{"out.bin", std::nullopt}},
         Targets::native_only,
         "piped bytes"},
    };
}

// Cases are named in test names and messages, never dumped as bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class SizetagCase : public testing::TestWithParam<Case>
{
};

// Takes the before-tree by value and applies changed to it: nullopt erases the path, a string
// replaces its contents. Paths not listed keep their before contents.
sizetag_test::Tree expected_after(sizetag_test::Tree tree, const Case &c)
{
    for (const auto &[name, content] : c.changed) {
        if (content)
            tree[name] = *content;
        else
            tree.erase(name);
    }
    return tree;
}

TEST_P(SizetagCase, Run)
{
    const Case &c = GetParam();
    bool windows = sizetag_test::windows_target();
    if ((c.targets == Targets::native_only && windows) ||
        (c.targets == Targets::windows_only && !windows))
        GTEST_SKIP() << "case does not apply to this build";

    // Items are created under the scratch path in the order the case lists them.
    kit_test::ScratchDir scratch("sizetag");
    for (const Item &item : c.before) {
        fs::path path = scratch / item.name;
        switch (item.kind) {
        case Item::file:
            kit_test::write_file(path, item.data);
            break;
        case Item::dir:
            fs::create_directory(path);
            break;
        case Item::hard_link:
            // The hard link's target is resolved under scratch. The symlink stores data verbatim,
            // so a relative target is resolved from the link's own directory.
            fs::create_hard_link(scratch / item.data, path);
            break;
        case Item::symlink:
            fs::create_symlink(item.data, path);
            break;
        }
    }
    // Taken after setup and before the run, so the expected tree is whatever setup produced with
    // the case's changes applied.
    sizetag_test::Tree before = sizetag_test::snapshot(scratch.path);

    auto result = sizetag_test::run_sizetag(c.args, scratch.path, c.input);

    // Asserted so that a timed-out run ends the case before the comparisons below.
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, as_printed(c.out));
    // Every message the table expects goes to standard output, so standard error must stay empty.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    // tree_differences returns "" on a match, so a failure message lists each path that differs.
    EXPECT_EQ(sizetag_test::tree_differences(expected_after(before, c),
                                             sizetag_test::snapshot(scratch.path)),
              "");
    // A device named as output is never removed after a failed write.
    for (const auto &arg : c.args) {
        // Covers /dev/full and /dev/stdin.
        if (arg.starts_with("/dev/")) {
            EXPECT_TRUE(fs::exists(arg)) << arg;
        }
    }
}

// Each row's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SizetagCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &row) { return row.param.name; });

} // namespace
