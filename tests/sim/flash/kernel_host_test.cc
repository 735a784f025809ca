// The host kernel around the chip: the window and its faults, the mapping,
// major 72, the log and the busy-wait clock.
#include "flash_ctl.h"
#include "kernel_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The stand-ins' own declarations cannot share a file with the C library's
// headers, which include the system's <linux/types.h>.
struct file_operations;
extern "C" {
// The tests index the window as 16-bit words, so window + n is byte offset 2n, and the fault hook
// reports byte offsets.
uint16_t readw(const volatile void *addr);
void writew(uint16_t value, volatile void *addr);
void *__ioremap(unsigned long phys_addr, size_t size, unsigned long flags, unsigned long align);
void __iounmap(void *addr);
void flashkm_host_spin(unsigned long loops);
int printk(const char *fmt, ...);
int register_chrdev(unsigned int major, const char *name, struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);
}

namespace
{

// One access the host refused: 'r' or 'w', with the byte offset into the window.
struct Fault {
    char access;
    uint64_t offset;
    bool operator==(const Fault &) const = default;
};

struct KernelHost : testing::Test {
    NorChip chip;
    std::vector<Fault> faults;
    volatile uint16_t *window = nullptr;

    void SetUp() override
    {
        // A program busy count of zero keeps status polling out of the read counts.
        chip_init(chip, NorConfig{.program_busy = 0});
        // Binds the host to this test's chip and clears the host's counters, log and mapping
        // state.
        host_reset(&chip);
        host_set_fault_hook([this](char access, uint64_t offset) {
            faults.push_back({access, offset});
        });
        // Maps the 16 MiB flash window at physical address 0; later tests unmap and remap this
        // same range.
        window = static_cast<volatile uint16_t *>(__ioremap(0, 0x1000000, 0, 1));
        ASSERT_NE(window, nullptr);
    }
};

TEST_F(KernelHost, AccessesInsideTheWindowReachTheChip)
{
    // Word 0x7FFFFF is byte 0xFFFFFE, the last word in the window.
    chip_poke(chip, 0x7FFFFF, 0x1234);
    EXPECT_EQ(readw(window + 0x7FFFFF), 0x1234);
    // The three unlock and program-command writes, then the data write, program word 0x10. All
    // four are recorded as bus cycles.
    writew(0xAAAA, window + 0x555);
    writew(0x5555, window + 0x2AA);
    writew(0xA0A0, window + 0x555);
    writew(0x0F0F, window + 0x10);
    EXPECT_EQ(chip_peek(chip, 0x10), 0x0F0F);
    // Only the readw above counts as a read; chip_poke and chip_peek reach the chip without going
    // through the bus.
    EXPECT_EQ(host_take_reads(), 1u);
    const auto cycles = host_take_cycles();
    ASSERT_EQ(cycles.size(), 4u);
    EXPECT_EQ(cycles[3].word, 0x10u);
    EXPECT_EQ(cycles[3].value, 0x0F0F);
    EXPECT_TRUE(faults.empty());
}

TEST_F(KernelHost, AccessesOutsideTheWindowAreFaultsAndReachNothing)
{
    chip_poke(chip, 0, 0x1234);
    // Word 0x800000 is byte 0x1000000, just past the window. The read returns 0xFFFF and is
    // recorded only as a fault.
    EXPECT_EQ(readw(window + 0x800000), 0xFFFF);
    writew(0, window + 0x800001);
    // 0x7FFFFFFF words is byte offset 0xFFFFFFFE, as the expected faults list.
    writew(0, window + 0x7FFFFFFF);
    EXPECT_EQ(faults, (std::vector<Fault>{{'r', 0x1000000}, {'w', 0x1000002}, {'w', 0xFFFFFFFE}}));
    EXPECT_EQ(host_take_reads(), 0u);
    EXPECT_TRUE(host_take_cycles().empty());
    EXPECT_EQ(chip_peek(chip, 0), 0x1234);
}

TEST_F(KernelHost, WindowIsMappedOnceAndFaultsAfterUnmapping)
{
    EXPECT_TRUE(host_mapped());
    // While the window is mapped, a second map request fails.
    EXPECT_EQ(__ioremap(0, 0x1000000, 0, 1), nullptr); // already in use
    __iounmap(const_cast<uint16_t *>(window));
    EXPECT_FALSE(host_mapped());
    // The old pointer now faults at offset 0 instead of reaching the chip.
    readw(window);
    EXPECT_EQ(faults, (std::vector<Fault>{{'r', 0}}));
}

TEST_F(KernelHost, OnlyTheFlashWindowCanBeMapped)
{
    __iounmap(const_cast<uint16_t *>(window));
    // A different base or a shorter length is refused. host_set_map_fails makes even the correct
    // request fail until it is cleared.
    EXPECT_EQ(__ioremap(0x1000, 0x1000000, 0, 1), nullptr);
    EXPECT_EQ(__ioremap(0, 0x800000, 0, 1), nullptr);
    host_set_map_fails(true);
    EXPECT_EQ(__ioremap(0, 0x1000000, 0, 1), nullptr);
    host_set_map_fails(false);
    EXPECT_NE(__ioremap(0, 0x1000000, 0, 1), nullptr);
}

TEST_F(KernelHost, Major72GoesToTheFirstAndIsGivenUpWhoeverAsks)
{
    file_operations *ops = nullptr; // never called here
    EXPECT_EQ(host_major72(), Major72::none);
    // The first registration of major 72 succeeds, and a second one fails with a negative result.
    EXPECT_EQ(register_chrdev(72, "flash_ctl", ops), 0);
    EXPECT_EQ(host_major72(), Major72::flash_ctl);
    EXPECT_LT(register_chrdev(72, "flash_ctl", ops), 0);
    // Unregistering frees the major whatever name is given.
    EXPECT_EQ(unregister_chrdev(72, "any name"), 0);
    EXPECT_EQ(host_major72(), Major72::none);

    // Marks major 72 as held by another driver, so flash_ctl cannot register and host_ioctl has no
    // device to reach.
    host_set_major_taken();
    EXPECT_LT(register_chrdev(72, "flash_ctl", ops), 0);
    EXPECT_EQ(host_ioctl(FLASHKM_SIZE, 0), std::nullopt);
    unregister_chrdev(72, "flash_ctl"); // takes the other driver's major
    EXPECT_EQ(host_major72(), Major72::none);
}

TEST_F(KernelHost, PrintkCollectsTheLogUntilTaken)
{
    // printk output is formatted as by printf and kept byte for byte, with CR and leading newlines
    // included.
    printk("\nError erasing at %lx!\n", 0x30001ul);
    printk("%s size: %d MB total\r\n", "AMD", 16);
    EXPECT_EQ(host_take_log(), "\nError erasing at 30001!\nAMD size: 16 MB total\r\n");
    EXPECT_EQ(host_take_log(), "");
}

TEST_F(KernelHost, BusyWaitIsOneCallThatAdvancesTheChipClock)
{
    // Each spin adds its loop count to both the chip clock and the wait counter: 10000 + 100000 =
    // 110000.
    flashkm_host_spin(10000);
    flashkm_host_spin(100000);
    EXPECT_EQ(chip.clock, 110000u);
    EXPECT_EQ(host_take_waits(), 110000u);
    EXPECT_EQ(host_take_waits(), 0u);
}

// Writes the four program cycles for one word: unlock at words 0x555 and 0x2AA, the A0 command,
// then the data at its word.
void program_cycles(volatile uint16_t *window, uint32_t word, uint16_t data)
{
    writew(0xAAAA, window + 0x555);
    writew(0x5555, window + 0x2AA);
    writew(0xA0A0, window + 0x555);
    writew(data, window + word);
}

TEST_F(KernelHost, WriteCyclesCountFromTheLoadAndThePowerFailsRightAfterTheChosenOne)
{
    // Unmaps first so that host_load can map the window again; the old pointer is then used on the
    // new mapping.
    __iounmap(const_cast<uint16_t *>(window));
    std::vector<uint64_t> lost_at;
    // The callback records the write count at each lost cycle. The cut comes at 7, the third cycle
    // of the second program.
    host_set_power_cut(7, 3, [&] { lost_at.push_back(host_bus_writes()); });
    ASSERT_EQ(host_load(), 0);
    // Counting starts after the load, and host_take_cycles discards the cycles the load itself
    // made.
    EXPECT_EQ(host_bus_writes(), 0u) << "the load's own cycles do not count";
    host_take_cycles();

    program_cycles(window, 0x10, 0x0000);
    EXPECT_EQ(host_bus_writes(), 4u);
    EXPECT_EQ(chip_peek(chip, 0x10), 0);
    program_cycles(window, 0x20, 0x0000); // cycle 7 is the program command
    // Cycle 7 still reaches the chip, then power is lost. Cycle 8 finds the power already gone and
    // reports again.
    EXPECT_EQ(lost_at, (std::vector<uint64_t>{7, 8}));
    EXPECT_EQ(host_take_cycles().size(), 7u) << "cycle 8 never reaches the chip";
    // After the cut the chip is off, so the word at 0x20 is never programmed.
    EXPECT_EQ(chip.mode, NorMode::off);
    EXPECT_EQ(chip_peek(chip, 0x20), 0xFFFF);
}

TEST_F(KernelHost, ACycleAfterAnotherProcessCutThePowerNeverReachesTheChip)
{
    __iounmap(const_cast<uint16_t *>(window));
    uint64_t shared = 0;
    int lost = 0;
    host_set_power_cut(12, 1, [&] { ++lost; });
    ASSERT_EQ(host_load(), 0);
    // Write counts now go into a counter that another process could also advance.
    host_count_writes_in(&shared);
    program_cycles(window, 0x10, 0x0000);
    EXPECT_EQ(shared, 4u);
    EXPECT_EQ(lost, 0);
    // A count already past the cut of 12 means power is gone. Each of the next four writes is lost
    // and reported, bringing the total to 24.
    shared = 20; // the other process went past the cut
    program_cycles(window, 0x20, 0x0000);
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(host_bus_writes(), 24u);
    EXPECT_EQ(chip_peek(chip, 0x20), 0xFFFF);
}

} // namespace
