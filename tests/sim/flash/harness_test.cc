// The command line and script contract of flashkm-sim itself.
#include "sim_run.h"

#include <csignal>

namespace
{

TEST(FlashSimScript, BadLineStopsTheScriptWithStatus2AndNamesTheLine)
{
    // One script, the standard output expected before it stops, and the message expected without
    // its "flashkm-sim: " prefix and newline.
    struct Case {
        std::string script;
        std::string out;
        std::string err;
    } cases[] = {
        {"load\nfrob\nstate\n", "load = 0\n", "line 2: unknown command \"frob\""},
        {"ioctl 1\n", "", "line 1: ioctl takes 2 arguments"},
        {"state now\n", "", "line 1: state takes 0 arguments"},
        {"peek 1 2\n", "", "line 1: peek takes 1 argument"},
        {"ioctl 1 0x\n", "", "line 1: bad number \"0x\""},
        {"ioctl 1 -1\n", "", "line 1: bad number \"-1\""},
        {"ioctl 0x100000000 0\n", "", "line 1: bad number \"0x100000000\""},
        {"ioctl 1 4294967296\n", "", "line 1: bad number \"4294967296\""},
        {"peek 12z\n", "", "line 1: bad number \"12z\""},
        {"poke 0 0x10000\n", "", "line 1: bad number \"0x10000\""},
        {"# a comment\n\nload\nload\n", "load = 0\n", "line 4: the module is already loaded"},
        {"unload\n", "", "line 1: the module is not loaded"},
        {"LOAD\n", "", "line 1: unknown command \"LOAD\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // A fresh simulator runs with the script as standard input.
        const auto r = run_sim({}, c.script);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "flashkm-sim: " + c.err + "\n");
    }
}

// A '#' starts a comment anywhere on a line; spaces, tabs and a trailing CR are dropped. The last
// line has no newline and still runs.
TEST(FlashSimScript, CommentsBlankLinesAndSpacingAreIgnored)
{
    EXPECT_EQ(sim({}, "# start\n\n   \n  load   # the module\r\n\tstate\t\n#ioctl 7 0\nreads"),
              "load = 0\nstate chrdev=flash_ctl mapped=yes\nreads 2\n");
}

// The echo repeats the number's spelling, but the values show a leading zero is decimal, not
// octal: "poke 010" writes the word that "peek 0x0a" reads back. Peek prints four lower-case hex
// digits, and poke prints nothing.
TEST(FlashSimScript, NumbersAreEchoedAsTyped)
{
    EXPECT_EQ(sim_loaded({}, "ioctl 0x5 00012\nioctl 0X1 0XAA\npoke 010 0xBEEF\npeek 0x0a\n"),
              "ioctl 0x5 00012 = 16777216\nioctl 0X1 0XAA = 65535\npeek 0x0a = 0xbeef\n");
}

// Builds one script with numeric ioctl commands and one with their names, then checks that the
// outputs differ only in the echoed command.
TEST(FlashSimScript, IoctlCommandsGoByNameAsByNumber)
{
    // Listed in number order, so names[n] is ioctl command n.
    const char *names[] = {"set_addr", "read", "program", "erase",
                           "nop",      "size", "test",    "chip_erase"};
    std::string by_number = "load\n";
    std::string by_name = "load\n";
    for (int n = 0; n < 8; ++n) {
        // Command 2 is program, which gets data 0x1234; every other command gets the address
        // 0x20000.
        const std::string arg = n == 2 ? "0x1234" : "0x20000";
        by_number += "ioctl " + std::to_string(n) + " " + arg + "\nlog\ncycles\nreads\nwaits\n";
        by_name += "ioctl " + std::string(names[n]) + " " + arg + "\nlog\ncycles\nreads\nwaits\n";
    }
    const std::vector<std::string> chip{"--size", "256K"};
    std::string expected = sim(chip, by_number);
    // Each numeric echo appears once in the output, so replacing its first occurrence turns the
    // by-number output into what the by-name script should print.
    for (int n = 0; n < 8; ++n) {
        const std::string number = "ioctl " + std::to_string(n) + " ";
        expected.replace(expected.find(number), number.size(),
                         "ioctl " + std::string(names[n]) + " ");
    }
    EXPECT_EQ(sim(chip, by_name), expected);
    // Guards against the comparison passing when both outputs are wrong in the same way.
    EXPECT_NE(expected.find("ioctl program 0x1234 = 1\n"), std::string::npos) << expected;

    // Names are taken only in the command position: a misspelled name, or a name given as the
    // argument, is reported as a bad number.
    const auto r = run_sim({}, "ioctl erasee 0\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "flashkm-sim: line 1: bad number \"erasee\"\n");
    EXPECT_EQ(run_sim({}, "ioctl 0 erase\n").err, "flashkm-sim: line 1: bad number \"erase\"\n");
}

// A script named on the command line, a script on standard input, and "-" as the script name must
// all give the same output.
TEST(FlashSimScript, ScriptFileAndStandardInputRunAlike)
{
    const std::string script = "load\nioctl 0 4\nioctl 2 0x77\nioctl 1 4\nlog\ncycles\n";
    kit_test::ScratchDir dir("flashkm-sim");
    kit_test::write_file(dir / "run.txt", script);
    const auto from_file = run_sim({"--size", "1M", (dir / "run.txt").string()}, "");
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, sim({"--size", "1M"}, script));
    EXPECT_EQ(from_file.out, sim({"--size", "1M", "-"}, script));
}

// On a 1 MiB chip, addresses are bytes and wrap at 0x100000. So 0x11 reads the word at 0x10,
// 0x100010 reads it too, and a poke at 0x200020 lands at 0x20. Neither command adds to the cycle
// or read counts.
TEST(FlashSimScript, PeekAndPokeUseNoBusCycleAndWrapWithTheChip)
{
    EXPECT_EQ(sim_loaded({"--size", "1M"}, "poke 0x10 0x1234\npeek 0x10\npeek 0x11\n"
                                           "peek 0x100010\npoke 0x200020 7\npeek 0x20\n"
                                           "cycles\nreads\n"),
              "peek 0x10 = 0x1234\npeek 0x11 = 0x1234\npeek 0x100010 = 0x1234\n"
              "peek 0x20 = 0x0007\ncycles 0\nreads 0\n");
}

// What an image file of the chip would hold, as word pairs: the module's
// programs, pokes at the chip's wrapped addresses, and nothing once erased.
TEST(FlashSimScript, DumpListsTheWordsThatAreNotErased)
{
    // Words still 0xFFFF are left out, while a poked 0xfffe is listed. The count comes first, then
    // byte address=value in rising address order. With uniform 64 KiB blocks, erasing at 0 clears
    // 0x2 and 0x10 but keeps 0xffffe.
    EXPECT_EQ(sim_loaded({"--size", "1M", "--boot", "uniform"},
                         "dump\npoke 0x100002 0\nioctl 0 0xffffe\nioctl 2 0x1234\n"
                         "poke 0x10 0xfffe\ndump\nioctl 3 0\ndump\n"),
              "dump 0\nioctl 0 0xffffe = 0\nioctl 2 0x1234 = 1\n"
              "dump 3 2=0000 10=fffe ffffe=1234\nioctl 3 0 = 1\ndump 1 ffffe=1234\n");
}

// Every case must fail before any output. Going by the cases, --seed alone is refused although it
// is accepted together with --power-cut, and --power-cut must be at least 1.
TEST(FlashSimOptions, BadOptionsExitWithStatus1)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "3M"},
        {"--size", "32K"},
        {"--size", "64M"},
        {"--size", "0"},
        {"--size"},
        {"--size", "1G"},
        {"--boot", "middle"},
        {"--maker", "xyz"},
        {"--maker", "12345"},
        {"--cfi-size", ""},
        {"--program-busy", "-1"},
        {"--erase-busy", "x"},
        {"--stuck", "0x1g"},
        {"--frob"},
        {"-x"},
        {"--map-fails=yes"},
        {"--power-cut", "0"},
        {"--power-cut", "-3"},
        {"--seed", "5"},
        {"a.txt", "b.txt"},
        {"/nonexistent/flashkm/script"},
    };
    for (const auto &args : cases) {
        // Names each case by its first one or two arguments.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const auto r = run_sim(args, ""); // it may exit before reading any input
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("flashkm-sim: ")) << r.err;
    }
}

// Sizes from 64K to 32M are accepted, given in bytes, hex or with a k/m suffix in either case.
// Options also take the "--name=value" form, and "--" ends the options so that "-" is read as the
// script name.
TEST(FlashSimOptions, GoodOptionsAreAccepted)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "64K"},
        {"--size", "32M"},
        {"--size", "1048576"},
        {"--size=0x20000"},
        {"--size", "2m"},
        {"--boot=top"},
        {"--maker", "89"},
        {"--cfi-size", "0x0018"},
        {"--program-busy", "0"},
        {"--stuck", "0"},
        {"--stuck", "1", "--stuck", "0x20000"},
        {"--erase-busy=7", "--chip-erase-busy", "1"},
        {"--power-cut", "1"}, // the load's own cycles do not count
        {"--power-cut", "0x10", "--seed", "18446744073709551615"},
        {"--", "-"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        // Each option set must still leave the module able to load.
        EXPECT_EQ(sim(args, "load\n"), "load = 0\n");
    }
}

// One sector erase in the chip's first and one in its last block: where that
// block is split into 8 KiB boot sectors, a word 8 KiB away stays programmed;
// a whole 64 KiB block erases it too.
TEST(FlashSimOptions, BootNamesTheBootSectorLayout)
{
    struct Case {
        std::vector<std::string> options;
        // 0x4000 lies 8 KiB past the 0x2000 sector; 0xF0000 is the start of the last 64 KiB block,
        // 56 KiB below the 0xFE000 sector.
        const char *low, *high; // the words at 0x4000 and 0xF0000 after the erases
    } cases[] = {
        {{"--boot", "uniform"}, "0xffff", "0xffff"},
        {{"--boot", "bottom"}, "0x0000", "0xffff"},
        {{"--boot=top"}, "0xffff", "0x0000"},
        {{"--boot", "dual"}, "0x0000", "0x0000"},
        {{}, "0x0000", "0x0000"},
    };
    for (const Case &c : cases) {
        // With no --boot option the layout is dual, as the last case expects.
        SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
        std::vector<std::string> options{"--size", "1M"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(sim_loaded(options, "poke 0x4000 0\npoke 0xF0000 0\nioctl erase 0x2000\n"
                                      "ioctl erase 0xFE000\npeek 0x4000\npeek 0xF0000\n"),
                  std::string("ioctl erase 0x2000 = 1\nioctl erase 0xFE000 = 1\npeek 0x4000 = ") +
                      c.low + "\npeek 0xF0000 = " + c.high + "\n");
    }
    // Layout names are case-sensitive.
    EXPECT_EQ(run_sim({"--boot", "Dual"}, "").status, 1);
}

TEST(FlashSimOptions, HelpDescribesTheOptions)
{
    const auto r = run_sim({"--help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("usage: flashkm-sim [OPTIONS] [SCRIPT]\n")) << r.out;
    EXPECT_NE(r.out.find("--chip-erase-busy N"), std::string::npos);
    EXPECT_NE(r.out.find("--power-cut N"), std::string::npos);
}

// The script makes 8 write cycles, since set_addr writes none. A cut at N kills the process with
// SIGKILL after write N, so the echo of the ioctl in progress is lost. The message says whether an
// erase or program had begun.
TEST(FlashSimOptions, APowerCutKillsTheScriptRightAfterTheChosenWriteCycle)
{
    // Each word program is four write cycles.
    const std::string script = "load\nioctl set_addr 0x10\nioctl program 0\n"
                               "ioctl set_addr 0x20\nioctl program 0x55\npeek 0x20\n";
    struct Case {
        const char *cut;
        std::string out;
        const char *what;
    } cases[] = {
        {"1", "load = 0\nioctl set_addr 0x10 = 0\n", "no erase or program started"},
        {"4", "load = 0\nioctl set_addr 0x10 = 0\n", "in the program of the word at 0x10"},
        {"5", "load = 0\nioctl set_addr 0x10 = 0\nioctl program 0 = 1\nioctl set_addr 0x20 = 0\n",
         "no erase or program started"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cut);
        const auto r = run_sim({"--power-cut", c.cut}, script);
        EXPECT_EQ(r.status, 128 + SIGKILL);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, std::string("flashkm-sim: power cut after bus write ") + c.cut + " (" +
                             c.what + ")\n");
    }
    // A cut past the script's eighth write never fires, and the run finishes normally.
    EXPECT_EQ(sim({"--power-cut", "9"}, script),
              "load = 0\nioctl set_addr 0x10 = 0\nioctl program 0 = 1\n"
              "ioctl set_addr 0x20 = 0\nioctl program 0x55 = 1\npeek 0x20 = 0x0055\n");
}

// Each case runs one program at 0 and counts the status reads that follow. The program busy count
// N gives N+1 reads, and the erase busy count does not change a program.
TEST(FlashSimOptions, BusyCountsSetHowManyReadsAnOperationTakes)
{
    struct Case {
        std::vector<std::string> options;
        const char *reads;
    } cases[] = {
        {{}, "3"}, // program: busy for two reads, done on the third
        {{"--program-busy", "0"}, "1"},
        {{"--program-busy", "7"}, "8"},
        {{"--erase-busy", "9"}, "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reads);
        EXPECT_EQ(sim_loaded(c.options, "ioctl 2 0\nreads\n"),
                  std::string("ioctl 2 0 = 1\nreads ") + c.reads + "\n");
    }
    // A sector erase with busy count 9 takes 10 reads.
    EXPECT_EQ(sim_loaded({"--erase-busy", "9"}, "ioctl 3 0x10000\nreads\n"),
              "ioctl 3 0x10000 = 1\nreads 10\n");
    // Even with every busy count at zero, a chip erase here still reports 10 reads.
    EXPECT_EQ(sim_loaded({"--chip-erase-busy", "0", "--erase-busy", "0", "--program-busy", "0"},
                         "ioctl 7 0\nreads\n"),
              "ioctl 7 0 = 1\nreads 10\n");
}

} // namespace
